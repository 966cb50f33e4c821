#!/usr/bin/env python3
# A small Qt text editor for the journeys: one plain-text editing area in a window titled
# "kivo qt editor", steered by lines on standard input, one answer line each on standard output.
# Qt shows its text on the accessibility bus only when the desktop's accessibility switch was on
# when it started; otherwise the text is reached by keys and selections alone, as a user has it.
#   set TEXT            replace the whole text (nothing selected afterwards, the caret at its
#                       start); "\n" in TEXT is a line break, as in the answers
#   select A B          select characters A..B and offer them as the PRIMARY selection, as a
#                       drag with the mouse does
#   select-quiet A B    select characters A..B without touching PRIMARY, as a script does
#   focus               raise the window and focus the editing area
#   print               "text:" and the whole text
#   selected            "selected:" and the selected text
# Prints "ready" once the window is shown; ends when its input closes.
import sys

from PyQt5.QtCore import QSocketNotifier
from PyQt5.QtGui import QClipboard, QTextCursor
from PyQt5.QtWidgets import QApplication, QPlainTextEdit


def main():
    app = QApplication(sys.argv[:1])
    editor = QPlainTextEdit()
    editor.setWindowTitle("kivo qt editor")
    editor.resize(640, 240)
    editor.show()

    def select(start, end, primary):
        cursor = editor.textCursor()
        cursor.setPosition(start)
        cursor.setPosition(end, QTextCursor.KeepAnchor)
        editor.setTextCursor(cursor)
        if primary:
            app.clipboard().setText(cursor.selectedText(), QClipboard.Selection)

    def answer(text):
        sys.stdout.write(text.replace("\n", "\\n") + "\n")
        sys.stdout.flush()

    def on_line():
        line = sys.stdin.readline()
        if not line:
            app.quit()
            return
        command, _, rest = line.rstrip("\n").partition(" ")
        if command == "set":
            editor.setPlainText(rest.replace("\\n", "\n"))
            answer("ok")
        elif command in ("select", "select-quiet"):
            start, end = (int(n) for n in rest.split())
            select(start, end, command == "select")
            answer("ok")
        elif command == "focus":
            editor.activateWindow()
            editor.raise_()
            editor.setFocus()
            answer("ok")
        elif command == "print":
            answer("text:" + editor.toPlainText())
        elif command == "selected":
            # Qt writes a paragraph break inside a selection as U+2029.
            answer("selected:" + editor.textCursor().selectedText().replace("\u2029", "\n"))
        else:
            answer("unknown command")

    notifier = QSocketNotifier(sys.stdin.fileno(), QSocketNotifier.Read)
    notifier.activated.connect(on_line)
    answer("ready")
    sys.exit(app.exec_())


if __name__ == "__main__":
    main()
