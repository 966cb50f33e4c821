#pragma once
// X protocol errors on our own connections become values. Xlib hands every
// error to one process-wide handler whose default ends the process; a request
// naming a window that has just gone away is routine on a shared desktop, so
// each of our connections records its errors instead, and the code that issued
// a risky request asks afterwards whether it failed.

#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace kivo::platform {

// One error the server reported for a request of ours.
struct XProtocolError {
  unsigned long serial = 0;  // the failed request's sequence number
  int error_code = 0;        // BadWindow, BadAtom, ...
  int request_code = 0;      // the failed request's major opcode
  unsigned long resource = 0;
};

// From now on errors on this connection are recorded, never passed to the
// process-wide handler. open_display does this for every connection it opens.
void trap_connection_errors(Display* display);
// Drops what was recorded for the connection; called before it is closed.
void forget_connection_errors(Display* display);

// The errors of the requests issued while the scope lives. Errors nobody asks
// about are dropped: the request they belong to simply had no effect.
class XErrorScope {
 public:
  explicit XErrorScope(Display* display);
  XErrorScope(const XErrorScope&) = delete;
  XErrorScope& operator=(const XErrorScope&) = delete;

  // Waits until the server has handled every request sent so far (XSync) and
  // gives the first error among those of this scope.
  std::optional<XProtocolError> sync();
  // The same without the round trip, for requests that waited for a reply.
  std::optional<XProtocolError> first_error();

 private:
  Display* display_;
  unsigned long first_serial_;
};

// The server's name for the error, e.g. "BadWindow (invalid Window parameter)".
std::string describe_x_error(Display* display, const XProtocolError& error);

}  // namespace kivo::platform
