#include "opdsmodel/feed_fetch.h"

#include <curl/curl.h>

#include <vector>

#include "nbutils/http_request.h"
#include "nbutils/url.h"

namespace norbel {
namespace opds {
namespace {

// What a catalogue client asks for: OPDS first, any answer at all last (servers that send
// feeds as text/xml or with no type still work).
constexpr char kAccept[] =
    "application/atom+xml;profile=opds-catalog, application/opds+json, application/atom+xml, "
    "application/json;q=0.9, application/xml;q=0.8, */*;q=0.5";

// FetchDocument into the runner's own buffer: a feed near the size cap is held once.
bool Fetch(const std::string& url, std::vector<char>* body, std::string* final_url,
           std::string* content_type, std::string* error, const FetchOptions& options,
           FetchFailure* failure) {
  *failure = FetchFailure::kTransfer;
  std::string address = url;
  for (int hop = 0; hop <= options.max_redirects; ++hop) {
    const utilities::Url parsed(address);
    if (!parsed.IsValid() || (parsed.scheme() != "http" && parsed.scheme() != "https")) {
      *error = "not an http(s) address: " + address;
      return false;
    }
    utilities::HttpRequest request("GET", address);
    request.AddHeader("Accept", kAccept);
    utilities::HttpRequestRunner runner;
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    const int code = runner.PerformRequest(request, &status, body, options.time_limit_s, &headers);
    if (code != 0) {
      *error = "cannot fetch " + address + ": " + curl_easy_strerror(static_cast<CURLcode>(code));
      return false;
    }
    if (utilities::IsRedirectStatus(status)) {
      const std::string next = parsed.Resolve(utilities::FindHeader(headers, "Location"));
      if (next.empty()) {
        *error = "cannot fetch " + address + ": status " + std::to_string(status) +
                 " without a usable Location";
        return false;
      }
      address = next;
      continue;
    }
    if (status != 200) {
      *error = "cannot fetch " + address + ": status " + std::to_string(status);
      if (status == 401) {
        *error +=
            " (the catalogue wants a login: give it in the address, "
            "https://user:password@host/...)";
      }
      *failure = FetchFailure::kStatus;
      return false;
    }
    *failure = FetchFailure::kNone;
    *final_url = address;
    *content_type = utilities::FindHeader(headers, "Content-Type");
    return true;
  }
  *error =
      "cannot fetch " + url + ": more than " + std::to_string(options.max_redirects) + " redirects";
  return false;
}

}  // namespace

bool FetchDocument(const std::string& url, std::string* body, std::string* final_url,
                   std::string* content_type, std::string* error, const FetchOptions& options,
                   FetchFailure* failure) {
  FetchFailure ignored;
  std::vector<char> answer;
  if (!Fetch(url, &answer, final_url, content_type, error, options,
             failure != nullptr ? failure : &ignored)) {
    return false;
  }
  body->assign(answer.begin(), answer.end());
  return true;
}

bool FetchFeed(const std::string& url, Feed* feed, std::string* error, const FetchOptions& options,
               FetchFailure* failure) {
  FetchFailure ignored;
  if (failure == nullptr) failure = &ignored;
  std::vector<char> answer;
  std::string final_url, content_type;
  if (!Fetch(url, &answer, &final_url, &content_type, error, options, failure)) return false;
  const std::string_view body(answer.data(), answer.size());
  std::string reason;
  const bool read = DetectFormat(content_type, body) == Format::kOpds2
                        ? ParseOpds2Feed(body, final_url, feed, &reason, options.limits)
                        : ParseAtomFeed(body, final_url, feed, &reason, options.limits);
  if (!read) {
    *error = final_url + " is " + reason;
    *failure = FetchFailure::kNotAFeed;
  }
  return read;
}

bool SearchUrl(const Feed& feed, const std::string& terms, std::string* url, std::string* error,
               const FetchOptions& options) {
  // A template in the feed itself wins: it costs no request.
  const Link* description = nullptr;
  for (const Link& link : feed.links) {
    if (link.rel != rel::kSearch) continue;
    if (IsSearchTemplate(link.href)) {
      *url = FillSearchTemplate(link.href, terms);
      return true;
    }
    if (description == nullptr) description = &link;
  }
  if (description == nullptr) {
    *error = "the catalogue " + feed.url + " offers no search";
    return false;
  }
  std::string body, final_url, content_type, url_template;
  if (!FetchDocument(description->href, &body, &final_url, &content_type, error, options)) {
    return false;
  }
  if (!ParseOpenSearchDescription(body, final_url, &url_template)) {
    *error = "the search description " + final_url + " names no OPDS search";
    return false;
  }
  *url = FillSearchTemplate(url_template, terms);
  return true;
}

}  // namespace opds
}  // namespace norbel
