// Categorisation rules of the active company.
export default function Regles() {
  return null;
}
