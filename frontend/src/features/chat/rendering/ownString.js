// Pieces of a reply that outlive the reply's text. A slice of a string, a
// pattern's match or a line of a split may share the storage of the whole
// string it came from (JavaScriptCore and V8 both make such substrings), so
// a short piece that is kept keeps the whole text alive: a streamed reply
// is a new text on every piece, and every block, segment and text node that
// settled at another moment would keep another whole copy of it. Whatever
// the rendering keeps beyond one drawing therefore goes through ownString.

// The same text in storage of its own. A concatenation is a new string whose
// characters are copied when it is first read; the slice taken from it then
// shares that copy only, one character longer than the text.
export function ownString(text) {
  return text.length === 0 ? text : ` ${text}`.slice(1);
}
