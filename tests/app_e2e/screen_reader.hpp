#pragma once
// What a program's shown windows say to a screen reader: the texts of their accessible objects,
// read over the desktop's accessibility bus (desktop.sh gives the journeys one). The journeys that
// start kivo as the session starts it, without WebDriver, read what its panel shows this way.

#include <sys/types.h>

#include <string>
#include <vector>

namespace kivo::journeys {

// The names and texts of the objects in the showing windows titled `title` of the application
// with this pid, depth first; empty while it is not on the bus.
std::vector<std::string> accessible_texts(pid_t pid, const std::string& title);

// The texts of the paragraphs in the windows titled `title` of that application, in their order:
// a document as a screen reader reads it out.
std::vector<std::string> paragraphs(pid_t pid, const std::string& title);

// The selected text of each of those paragraphs, in their order ("" where none is selected): the
// selection as a screen reader reads it out, which follows a page's own selection a moment later.
std::vector<std::string> paragraph_selections(pid_t pid, const std::string& title);

// An editable text as a screen reader reads it: its whole text and the part of it selected ("" when
// none is).
struct EditableText {
  std::string text;
  std::string selected;
};
// The editable texts showing in the windows of the application with this pid, depth first: an
// editor's editing area (the texts of hidden bars are not showing).
std::vector<EditableText> editable_texts(pid_t pid);

// Whether one of those texts holds `part`.
bool shows_text(pid_t pid, const std::string& title, const std::string& part);

// The objects of the windows titled `title` of that application, one line each (role, name,
// process, children, and the error of a question it left unanswered), for a failure's message.
std::string accessible_outline(pid_t pid, const std::string& title);

// The applications on the bus with their pids and windows, for a failure's message.
std::string accessible_applications();

}  // namespace kivo::journeys
