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

// A document whose paragraphs are texts of their own shows a selection over paragraphs as each
// paragraph's part of it, in order: all of a paragraph inside the selection, the end of the one it
// begins in, the start of the one it ends in; an empty paragraph inside it, an empty part. PRIMARY
// agrees when it is exactly those parts joined by line breaks, the breaks in any of their forms
// ("\n", "\r\n", "\r", U+2028, U+2029): the breaks the selection holds are in it, as the paste over
// the selection will take them.
bool primary_joins_paragraphs(std::string_view primary, const std::vector<std::string>& parts);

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
