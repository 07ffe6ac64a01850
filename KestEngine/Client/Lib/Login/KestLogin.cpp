/*
 * Performs one login as a single blocking HTTP exchange through libcurl and turns the outcome into
 * a map or one of three exceptions. SSOClientLogin builds a form, posts it, takes the ticket from
 * the redirect it does not follow, and hands each line of curl's cookie list to readCookieLine.
 * What a call allocates through curl hangs on a local Transfer, so throwing part-way still
 * releases it. Calls share just the one-time curl set-up and the certificate authority path, which
 * has its own lock.
 */
#include "KestLogin.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string.h>
#include <vector>

namespace Kest {

// The destructors are defined out of line so that each exception class has its vtable in one
// translation unit.
LoginInnerError::~LoginInnerError() = default;
LoginConnectFailed::~LoginConnectFailed() = default;
LoginPasswordOrIDError::LoginPasswordOrIDError(const std::string& message) : std::runtime_error(message) {}
LoginPasswordOrIDError::~LoginPasswordOrIDError() = default;

namespace {

std::once_flag globalInitOnce;

// Guards the path below. The getter hands out a copy, so a change made after a login has read the
// path affects later logins only.
std::mutex settingsLock;
std::string certificateAuthorityFile;

// Capacities of the cookie fields as the service's own client reads them.
constexpr std::size_t kDomainCapacity = 255;
constexpr std::size_t kPathCapacity = 255;
constexpr std::size_t kNameCapacity = 4999;
constexpr std::size_t kValueCapacity = 4999;
constexpr std::size_t kFlagCapacity = 7;
// A 64-bit decimal number has at most 20 characters, so an expiry time in that range is not cut.
constexpr std::size_t kExpiresCapacity = 23;

// A long because curl_easy_setopt is variadic and reads this option as a long; an int would have
// the wrong size on 64-bit Linux.
constexpr long kTimeoutSeconds = 60;
const char kHttpOnlyPrefix[] = "#HttpOnly_";

// The transfer's write callback: keeps nothing and reports every byte as consumed.
size_t discardResponseBody(char*, size_t size, size_t count, void*)
{
    // Any other number would make curl abort the transfer with a write error.
    return size * count;
}

// The password reaches the form through a read callback rather than a copy held by the
// form, so the only copy is the caller's argument, which is wiped afterwards.
struct SecretSource {
    const char* data;
    std::size_t size;
    std::size_t position;
};

size_t readSecret(char* buffer, size_t size, size_t count, void* arg)
{
    SecretSource* source = static_cast<SecretSource*>(arg);
    // Never more than what is left: with 11 bytes and position 8, 3 are copied, and the next call
    // returns 0, which curl takes as the end of the data.
    const std::size_t n = std::min(size * count, source->size - source->position);
    std::memcpy(buffer, source->data + source->position, n);
    source->position += n;
    return n;
}

int seekSecret(void* arg, curl_off_t offset, int origin)
{
    SecretSource* source = static_cast<SecretSource*>(arg);
    // Lets curl rewind when it has to send the form again. An offset equal to the size is
    // accepted; the next read then returns 0.
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > source->size) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    source->position = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// Releases the form, the handle and the cookie list on every way out.
struct Transfer {
    CURL* handle = nullptr;
    curl_mime* form = nullptr;
    curl_slist* cookies = nullptr;
    // Points at SSOClientLogin's own parameter, which outlives the local Transfer, so the
    // destructor may still write to it.
    std::string* secret = nullptr;

    ~Transfer()
    {
        if (cookies) {
            curl_slist_free_all(cookies);
        }
        // The handle goes before the form, because it still refers to the form through
        // CURLOPT_MIMEPOST.
        if (handle) {
            curl_easy_cleanup(handle);
        }
        if (form) {
            curl_mime_free(form);
        }
        if (secret && !secret->empty()) {
            // A plain memset on memory that is about to be released could be optimised away;
            // explicit_bzero is not.
            explicit_bzero(&(*secret)[0], secret->size());
        }
    }
};

bool addField(curl_mime* form, const char* name, const std::string& value)
{
    // Curl copies both name and value, so neither has to outlive this call.
    curl_mimepart* part = curl_mime_addpart(form);
    return part && curl_mime_name(part, name) == CURLE_OK &&
           curl_mime_data(part, value.data(), value.size()) == CURLE_OK;
}

// The next run of characters without white space, as a "%Ns" conversion would read it
// (leading white space skipped), cut to `capacity`.
std::string nextField(const std::string& line, std::size_t& position, std::size_t capacity)
{
    while (position < line.size() && std::isspace(static_cast<unsigned char>(line[position]))) {
        ++position;
    }
    const std::size_t start = position;
    while (position < line.size() && !std::isspace(static_cast<unsigned char>(line[position]))) {
        ++position;
    }
    // The position is already past the whole run, so the cut part is dropped instead of being read
    // as the next field. At the end of the line the result is empty, as for a cookie without a
    // value.
    return line.substr(start, std::min(position - start, capacity));
}

} // namespace

void setSSOCertificateAuthorityFile(const std::string& path)
{
    std::lock_guard<std::mutex> guard(settingsLock);
    certificateAuthorityFile = path;
}

std::string getSSOCertificateAuthorityFile()
{
    std::lock_guard<std::mutex> guard(settingsLock);
    return certificateAuthorityFile;
}

std::string extractServiceTicket(const std::string& redirectUrl)
{
    const std::size_t at = redirectUrl.find("ticket=");
    if (at == std::string::npos) {
        return std::string();
    }
    const std::size_t begin = at + std::strlen("ticket=");
    const std::size_t end = redirectUrl.find('&', begin);
    return redirectUrl.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

void readCookieLine(const std::string& line, unsigned n, std::map<std::string, std::string>& out)
{
    const std::string prefix = "Cookie" + std::to_string(n);
    out[prefix + "HttpOnly"] = line.find(kHttpOnlyPrefix) != std::string::npos ? "TRUE" : "FALSE";
    std::size_t position = 0;
    // The domain's capacity counts the marker too, as the line holds it.
    std::string domain = nextField(line, position, kDomainCapacity);
    const std::string tailmatch = nextField(line, position, kFlagCapacity);
    const std::string path = nextField(line, position, kPathCapacity);
    const std::string secure = nextField(line, position, kFlagCapacity);
    const std::string expires = nextField(line, position, kExpiresCapacity);
    const std::string name = nextField(line, position, kNameCapacity);
    const std::string value = nextField(line, position, kValueCapacity);
    // The marker is 10 characters long, so a marked domain keeps at most 245 of the 255.
    if (domain.compare(0, std::strlen(kHttpOnlyPrefix), kHttpOnlyPrefix) == 0) {
        domain.erase(0, std::strlen(kHttpOnlyPrefix));
    }
    out[prefix + "Domain"] = domain;
    out[prefix + "Tailmatch"] = tailmatch;
    out[prefix + "Path"] = path;
    out[prefix + "Secure"] = secure;
    out[prefix + "Expires"] = expires;
    out[prefix + "KeyName"] = name;
    out[prefix + "KeyValue"] = value;
}

std::map<std::string, std::string> SSOClientLogin(const std::string& userName, std::string password,
                                                  const char* loginUrl, const char* service)
{
    Transfer transfer;
    transfer.secret = &password;
    // Building a std::string from a null pointer is undefined, so null becomes empty text.
    const std::string url = loginUrl ? loginUrl : "";
    const std::string serviceText = service ? service : "";

    std::call_once(globalInitOnce, [&url] {
        curl_global_init(url.size() > 4 && url[4] == 's' ? CURL_GLOBAL_ALL : CURL_GLOBAL_WIN32);
    });

    transfer.handle = curl_easy_init();
    if (!transfer.handle) {
        throw LoginInnerError();
    }
    transfer.form = curl_mime_init(transfer.handle);
    // Curl stores only the address of this struct, so it and the password must stay unchanged
    // until the transfer is done.
    SecretSource secret{password.data(), password.size(), 0};
    curl_mimepart* passwordPart = nullptr;
    if (!transfer.form || !addField(transfer.form, "username", userName) ||
        !(passwordPart = curl_mime_addpart(transfer.form)) ||
        curl_mime_name(passwordPart, "password") != CURLE_OK ||
        curl_mime_data_cb(passwordPart, static_cast<curl_off_t>(password.size()), readSecret, seekSecret,
                          nullptr, &secret) != CURLE_OK ||
        !addField(transfer.form, "service", serviceText)) {
        throw LoginInnerError();
    }

    CURL* handle = transfer.handle;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, transfer.form);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // The redirect is the answer itself: its URL carries the ticket, so it must be read here and
    // not fetched.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string authorities = getSSOCertificateAuthorityFile();
    if (!authorities.empty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, authorities.c_str());
    }
    // The cookie engine on, without reading any cookie file.
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
    // Without a callback curl would write the body to standard output.
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discardResponseBody);

    if (curl_easy_perform(handle) != CURLE_OK) {
        throw LoginConnectFailed();
    }

    char* redirect = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &redirect) != CURLE_OK || !redirect || !*redirect) {
        throw LoginPasswordOrIDError("login faild");
    }
    // The pointer belongs to the handle, so the text is copied.
    const std::string redirectUrl = redirect;
    // Tested apart from the extraction, which returns empty text both for a missing ticket and for
    // an empty one; an empty one is accepted.
    if (redirectUrl.find("ticket=") == std::string::npos) {
        throw LoginPasswordOrIDError("get st error,authenticate faild!");
    }
    std::map<std::string, std::string> result;
    result["Ticket"] = extractServiceTicket(redirectUrl);

    // The caller owns this list; storing it in the Transfer gets it freed even when a later step
    // throws.
    if (curl_easy_getinfo(handle, CURLINFO_COOKIELIST, &transfer.cookies) != CURLE_OK || !transfer.cookies) {
        throw LoginPasswordOrIDError("login faild, no cookies.");
    }
    unsigned n = 1;
    for (curl_slist* line = transfer.cookies; line; line = line->next, ++n) {
        readCookieLine(line->data ? line->data : "", n, result);
    }
    return result;
}

} // namespace Kest
