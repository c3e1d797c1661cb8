// Places in the layout that other areas fill. The update banner belongs to
// the updates area; until it exists the slot shows nothing.
export function UpdateBannerSlot() {
  return null;
}
