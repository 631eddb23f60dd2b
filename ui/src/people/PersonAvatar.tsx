import { UserRound } from "lucide-react";
import { useState } from "react";
import { personUrl } from "../ipc/urls";
import type { Person } from "../library/useLibraryData";

/** A person's picture in a circle, or a muted circle with a person icon when it
 * has none or the picture fails. */
export function PersonAvatar({
  person,
  size = 18,
  className,
}: {
  person: Pick<Person, "id" | "hasThumbnail">;
  size?: number;
  className?: string;
}) {
  const [failed, setFailed] = useState(false);
  return (
    <span className={`person-avatar ${className ?? ""}`} style={{ width: size, height: size }}>
      {person.hasThumbnail !== false && !failed ? (
        <img src={personUrl(person.id)} alt="" draggable={false} onError={() => setFailed(true)} />
      ) : (
        <UserRound size={Math.round(size * 0.6)} />
      )}
    </span>
  );
}
