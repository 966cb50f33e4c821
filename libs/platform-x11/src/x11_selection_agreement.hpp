#pragma once
// Whether the PRIMARY selection agrees with what the focused text shows of the user's selection.
// On X, PRIMARY is the text last selected, not the selection now: Qt, Chromium and Firefox keep
// it after the selection has gone (End, a click), and Firefox does not hand it a selection that a
// page's script made. It may stand in for the selection only where the focused text shows that
// selection in part and the two agree.

#include <string>
#include <string_view>
#include <vector>

namespace kivo::platform {

// A paragraph of a document shows a selection that reaches into other paragraphs only as the part
// inside it: a part that starts its text (`at_start`) is the end of a selection that began in an
// earlier paragraph, one that ends its text (`at_end`) the start of one that runs on. PRIMARY
// agrees when it holds more than the part and continues it across a line break: ending with the
// part after a line break, or starting with it before one (white space at PRIMARY's far ends
// aside).
bool primary_continues_part(std::string_view primary, std::string_view part, bool at_start, bool at_end);

// A rich-text editor shows the objects inside it (paragraphs, links) as object characters, and each
// object its own part of the selection: the selection is read as runs of text, one per stretch
// between object boundaries, in order. PRIMARY agrees when it begins with the first run and ends
// with the last (white space aside), and holds the runs between in order: it begins and ends
// where the selection does. What lies between two runs is not checked: there go the line breaks
// between paragraphs, which only PRIMARY knows, and a character at a paragraph's end that a
// browser leaves out of the paragraph's part.
bool primary_holds_runs(std::string_view primary, const std::vector<std::string>& runs);

// Whether PRIMARY, white space aside, lies inside `text`: a selection shown only as lying inside
// one object of a rich-text editor.
bool primary_lies_in(std::string_view primary, std::string_view text);

}  // namespace kivo::platform
