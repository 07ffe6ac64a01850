#pragma once

#include <string>

// True for the passport's payment pages: an address whose scheme is http or https, whose
// host is the passport host (any port, or exactly the port the host names) and whose path
// begins with "/pay". The game shows those pages in the player's own web browser. The
// address is taken apart rather than matched as a pattern, so a query or a user name that
// merely contains "://" + host + "/pay" never passes.
bool isPaymentAddress(const std::string& address, const std::string& passportHost);

// True for an address the player's own web browser may be given: scheme http or https
// followed by "://" and a host.
bool isWebAddress(const std::string& address);

// "https://<server>/cas/login": a page of the passport server as the settings give it
// (host, with an optional port), over the scheme the settings give ("https" unless "http").
std::string passportUrl(const std::string& scheme, const std::string& server, const std::string& path);
