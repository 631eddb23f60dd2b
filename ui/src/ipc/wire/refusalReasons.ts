/** The cases of a refusal or failure that the answer names by key and the page
 * words in its own language (ipc/refusalWords). */
export const refusalReasons = [
  "not_the_photo",
  "folder_changed",
  "other_disk",
  "disk_away",
  "folder_gone",
  "disk_full",
  "disk_read_only",
  "nothing_online",
] as const;
