// One label and value of a details grid (inside a <dl>).
export default function DetailPair({ label, value }) {
  return (
    <div>
      <dt className="text-xs text-text-secondary">{label}</dt>
      <dd className="text-sm font-medium">{value}</dd>
    </div>
  );
}
