// The twelve photo categories, in their three groups, with their labels and icons.
import {
  Baby,
  BuildingComplex,
  Dumbbell,
  Moon,
  Mountain,
  PartyPopper,
  PawPrint,
  Route,
  Sofa,
  UserRound,
  Users,
  Utensils,
  type LucideIcon,
} from "lucide-react";

export type CategoryGroup = "people" | "life" | "places";
export type Category = { id: string; group: CategoryGroup; labelKey: string; icon: LucideIcon };

export const categoryGroups: { id: CategoryGroup; titleKey: string }[] = [
  { id: "people", titleKey: "theme.group.people" },
  { id: "life", titleKey: "theme.group.life" },
  { id: "places", titleKey: "theme.group.places" },
];

export const categories: Category[] = [
  { id: "people", group: "people", labelKey: "theme.people", icon: UserRound },
  { id: "group", group: "people", labelKey: "theme.groupPhoto", icon: Users },
  { id: "kids", group: "people", labelKey: "theme.kids", icon: Baby },
  { id: "pets", group: "people", labelKey: "theme.pets", icon: PawPrint },
  { id: "food", group: "life", labelKey: "theme.food", icon: Utensils },
  { id: "celebration", group: "life", labelKey: "theme.celebration", icon: PartyPopper },
  { id: "sports", group: "life", labelKey: "theme.sports", icon: Dumbbell },
  { id: "indoor", group: "life", labelKey: "theme.indoor", icon: Sofa },
  { id: "landscape", group: "places", labelKey: "theme.landscape", icon: Mountain },
  { id: "city", group: "places", labelKey: "theme.city", icon: BuildingComplex },
  { id: "street", group: "places", labelKey: "theme.street", icon: Route },
  { id: "night", group: "places", labelKey: "theme.night", icon: Moon },
];
