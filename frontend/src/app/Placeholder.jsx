// Stands in for a screen that has not been built yet.
export default function Placeholder({ title }) {
  return (
    <section className="p-6">
      <p className="text-text-secondary">{title}</p>
    </section>
  );
}
