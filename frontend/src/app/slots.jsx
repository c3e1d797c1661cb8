// Places in the layout that other areas fill: the update banner belongs to
// the updates area.
export { default as UpdateBannerSlot } from '../features/updates/components/UpdateBanner.jsx';
