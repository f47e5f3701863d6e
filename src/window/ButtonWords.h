#pragma once
// A button's words as the tool's catalogs give them. GTK draws the button of a standard answer (Yes, No)
// with its own words for the process's locale, which the tool's language does not set: such a button
// would answer in English beside a question in the user's language.
class wxButton;

namespace ButtonWords {

// The button shows its own label (the catalogs' words, its mnemonic kept), never the toolkit's.
void KeepLabel(wxButton& button);

} // namespace ButtonWords
