// Types of photos.mjs for the page's TypeScript tests.
export function ffmpeg(args: string[]): void;
export function makePhotos(folder: string, count: number, options?: { prefix?: string; size?: string; quality?: number }): void;
export function makeClip(path: string, options?: { seconds?: number; size?: string; audio?: boolean; format?: string }): void;
export const PLACES_AND_NOWHERE: { name: string; taken: string; lat?: number; lon?: number }[];
export function makePhoto(path: string, options: { size?: string; taken?: string; lat?: number; lon?: number; seed?: number }): void;
export function addExif(path: string, options: { taken: string; lat?: number; lon?: number }): void;
