// Server-sent-event framing and the data of one event.

#include <cstring>

#include "kivo/core/stream.hpp"
#include "kivo/core/text.hpp"

namespace kivo::core {
namespace {

constexpr std::string_view kDataField = "data:";

// The longest separator is CR LF CR LF: a tail may end in three bytes of one.
constexpr std::size_t kLongestSeparatorPrefix = 3;

void append_lossy(std::string& out, std::string_view bytes) {
  if (is_ascii(bytes) || is_valid_utf8(bytes)) {
    out.append(bytes);
  } else {
    out += utf8_lossy(bytes);
  }
}

struct Separator {
  std::size_t at = std::string::npos;  // npos: none found
  std::size_t length = 0;
  std::size_t resume = 0;  // where the next search must start when none was found
};

// Finds the first separator that begins at or after `start` by visiting each
// line feed from `from` on. A line feed whose neighbours have not arrived yet
// is left undecided and becomes the resume point.
Separator find_separator(std::string_view b, std::size_t start, std::size_t from) {
  const char* data = b.data();
  const std::size_t n = b.size();
  std::size_t i = from;
  while (i < n) {
    const void* hit = std::memchr(data + i, '\n', n - i);
    if (hit == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    const bool after_cr = i > start && data[i - 1] == '\r';
    if (i + 1 >= n) return Separator{std::string::npos, 0, i};
    if (!after_cr) {
      if (data[i + 1] == '\n') return Separator{i, 2, 0};
    } else if (data[i + 1] == '\r') {
      // A line feed after a carriage return only ends an event as the
      // second byte of CR LF CR LF.
      if (i + 2 >= n) return Separator{std::string::npos, 0, i};
      if (data[i + 2] == '\n') return Separator{i - 1, 4, 0};
    }
    ++i;
  }
  return Separator{std::string::npos, 0, n};
}

CoreError event_too_large() {
  return CoreError::unexpected_response("流式事件超过 1 MiB 仍未结束");
}

}  // namespace

Result<std::vector<std::string>, CoreError> drain_sse_events(SseBuffer& buffer,
                                                             std::string_view chunk) {
  std::string& bytes = buffer.bytes_;
  bytes.append(chunk);
  std::vector<std::string> out;
  std::size_t start = 0;
  std::size_t from = buffer.scan_from_;
  while (start < bytes.size()) {
    const Separator sep = find_separator(bytes, start, from);
    if (sep.at == std::string::npos) {
      if (bytes.size() - start > kMaxSseEventBytes + kLongestSeparatorPrefix) {
        bytes.clear();
        buffer.scan_from_ = 0;
        return kivo::unexpected(event_too_large());
      }
      from = sep.resume;
      break;
    }
    const std::string_view event(bytes.data() + start, sep.at - start);
    if (event.size() > kMaxSseEventBytes) {
      bytes.clear();
      buffer.scan_from_ = 0;
      return kivo::unexpected(event_too_large());
    }
    if (auto data = sse_event_data(event)) out.push_back(std::move(*data));
    start = sep.at + sep.length;
    from = start;
  }
  // One erase per chunk: what moves is only the tail that came with this chunk.
  bytes.erase(0, start);
  buffer.scan_from_ = from > start ? from - start : 0;
  return out;
}

std::vector<std::string> flush_sse_buffer(SseBuffer& buffer) {
  std::vector<std::string> out;
  if (buffer.bytes_.empty()) return out;
  std::string rest = std::move(buffer.bytes_);
  buffer.bytes_.clear();
  buffer.scan_from_ = 0;
  if (auto data = sse_event_data(rest)) out.push_back(std::move(*data));
  return out;
}

std::optional<std::string> sse_event_data(std::string_view event) {
  std::optional<std::string> data;
  std::size_t pos = 0;
  for (;;) {
    const void* hit =
        pos < event.size() ? std::memchr(event.data() + pos, '\n', event.size() - pos) : nullptr;
    const std::size_t end =
        hit == nullptr ? event.size()
                       : static_cast<std::size_t>(static_cast<const char*>(hit) - event.data());
    std::string_view line = event.substr(pos, end - pos);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, kDataField.size()) == kDataField) {
      std::string_view value = line.substr(kDataField.size());
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (data) {
        data->push_back('\n');
      } else {
        data.emplace();
      }
      // Cutting at ASCII line feeds and carriage returns never splits a
      // character, so decoding value by value equals decoding the event.
      append_lossy(*data, value);
    }
    if (hit == nullptr) break;
    pos = end + 1;
  }
  return data;
}

}  // namespace kivo::core
