#include "transfer.hpp"

namespace kivo::core {

HttpResponse::Transfer::Transfer(const HttpClient::Impl& owner) : client(&owner) {
  multi = owner.checkout();
  easy = curl_easy_init();
}

HttpResponse::Transfer::~Transfer() {
  abort();
  if (easy) curl_easy_cleanup(easy);
  client->checkin(multi);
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

void HttpResponse::Transfer::perform() {
  if (finished) return;
  if (!attached) {
    const CURLMcode added = curl_multi_add_handle(multi, easy);
    if (added != CURLM_OK) {
      finished = true;
      failure = curl_multi_strerror(added);
      return;
    }
    attached = true;
  }
  int running = 0;
  const CURLMcode mc = curl_multi_perform(multi, &running);
  if (mc != CURLM_OK) {
    finished = true;
    failure = curl_multi_strerror(mc);
    return;
  }
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
      finished = true;
      result = msg->data.result;
    }
  }
}

}  // namespace kivo::core
