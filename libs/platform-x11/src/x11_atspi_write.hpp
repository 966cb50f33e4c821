#pragma once
// A whole-or-nothing write into a text on the accessibility bus: the whole text set, or the
// selection replaced, undone when the application took it only in part, and carried on when the
// application shows it only later.

#include <optional>
#include <string>
#include <utility>

#include "kivo/platform/accessibility.hpp"
#include "x11_atspi_bus.hpp"

namespace kivo::platform::atspi {

class TextWrite {
 public:
  // `text`: the text written into; `app`: its application, asked how it counts positions.
  TextWrite(ObjectRef text, ObjectRef app) : text_(std::move(text)), app_(std::move(app)) {}

  // Sets the whole text to `value`.
  WriteOutcome replace_whole(const std::string& value);
  // Puts `value` in place of the selection at `range`, which reads `selected`.
  WriteOutcome replace_range(std::pair<int, int> range, std::string selected, const std::string& value);
  // After a write answered Unconfirmed: looks again, and carries the write on when it has shown.
  WriteOutcome recheck();

 private:
  enum class Step { Whole, Insert, Delete };
  // The write under way: its step, and what the document held before it.
  struct Pending {
    Step step;
    std::string value;
    std::string text_before{};    // the whole text, for Whole
    std::pair<int, int> range{};  // the selection, for Insert and Delete
    int count_before = 0;
    std::string selected{};   // the selection's text before the write
    std::string following{};  // the text after the selection before the write, a little of it
    int following_count = 0;  // the positions it takes
    int length = 0;           // the length InsertText was given
    int inserted = 0;         // the positions the value took
  };
  enum class TextUnits { Characters, Utf16 };

  WriteOutcome after_whole(bool may_land, bool first_look);
  WriteOutcome after_insert(bool may_land);
  WriteOutcome delete_selection();
  WriteOutcome after_delete(bool may_land);
  WriteOutcome undo_insert(int added);
  bool reads_as(int following_at);
  TextUnits text_units();

  ObjectRef text_;
  ObjectRef app_;
  std::optional<Pending> pending_;
  std::optional<TextUnits> units_;
};

}  // namespace kivo::platform::atspi
