/*
 * Runs one HTTP exchange as a curl easy handle inside a multi handle, either checked out from the
 * client or lent by the caller. perform() attaches the easy handle on first use and then pumps the
 * multi, which records the result of every transfer curl reports as done. The finished flag is a
 * one-way latch: once set, attach() refuses and the recorded outcome is kept.
 */
#include "transfer.hpp"

namespace kivo::core {

HttpResponse::Transfer::Transfer(const HttpClient::Impl& owner) : client(&owner) {
  multi = owner.checkout();
  easy = curl_easy_init();
}

HttpResponse::Transfer::Transfer(const HttpClient::Impl& owner, CURLM* shared)
    : client(&owner), multi(shared), owns_multi(false) {
  easy = curl_easy_init();
}

HttpResponse::Transfer::~Transfer() {
  // The easy handle must leave the multi before it is freed and before the multi goes back to the
  // client; the header list goes last because the easy handle may still point to it.
  abort();
  if (easy) curl_easy_cleanup(easy);
  if (owns_multi) client->checkin(multi);
  if (header_list) curl_slist_free_all(header_list);
}

void HttpResponse::Transfer::abort() {
  if (attached) {
    if (!finished) {
      // An unfinished exchange must not leave its connection for reuse: the
      // rest of the body would be read as the next reply.
      curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_multi_remove_handle(multi, easy);
    attached = false;
  }
  if (!finished) {
    finished = true;
    if (failure.empty() && result == CURLE_OK) failure = "transfer abandoned";
  }
}

std::string HttpResponse::Transfer::failure_text() const {
  if (!failure.empty()) return failure;
  if (errbuf[0] != '\0') return errbuf;
  return curl_easy_strerror(result);
}

bool HttpResponse::Transfer::attach() {
  if (finished) return false;
  if (attached) return true;
  // curl hands pump() only the easy handle, so this pointer is its way back to the Transfer.
  curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
  const CURLMcode added = curl_multi_add_handle(multi, easy);
  if (added != CURLM_OK) {
    finished = true;
    failure = curl_multi_strerror(added);
    return false;
  }
  attached = true;
  return true;
}

void HttpResponse::Transfer::perform() {
  if (!attach()) return;
  const CURLMcode mc = pump(multi);
  if (mc != CURLM_OK && !finished) {
    finished = true;
    failure = curl_multi_strerror(mc);
  }
}

CURLMcode HttpResponse::Transfer::pump(CURLM* multi) {
  int running = 0;
  const CURLMcode mc = curl_multi_perform(multi, &running);
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    Transfer* owner = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner);
    // A transfer already given up keeps its own failure.
    if (owner != nullptr && !owner->finished) {
      owner->finished = true;
      owner->result = msg->data.result;
    }
  }
  return mc;
}

}  // namespace kivo::core
