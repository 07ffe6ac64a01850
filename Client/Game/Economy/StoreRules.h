#pragma once

#include "DynamicProperty.h"

#include <json/value.h>

#include <string>

// The web store's rules that need neither the GUI nor the page: what the page is told for
// each server message, the addresses the store hands on, and the link the page asks for.
namespace StoreRules {

// A server's or the game's text as the page may get it: valid UTF-8, each malformed
// sequence replaced with U+FFFD. One bad byte would otherwise make the browser refuse the
// whole call, and the page would be told nothing.
std::string pageText(const std::string& text);

// The page calls of message 703, in order, as [function name, [arguments]] pairs:
// "resetItem", "addItem" for each item with a non-empty "ls" text, then for the others,
// each group in index order, and "select_tab". Empty, with the reason in `fault`, when an
// item lacks one of its texts or has one of another type: the page is then told nothing.
Json::Value itemListCalls(const DynamicProperty& message, std::string& fault);

// The texts of "l1", "l2", ... up to the first missing index, as one array (messages 701
// and 709). A text of another type ends the list as a missing one does.
Json::Value classList(const DynamicProperty& message);

// The web resource root with "/" added unless its last "/" or "\" is its last character
// (a root without either stays as it is), followed by the path.
std::string resourceLink(const std::string& root, const std::string& path);

// Every byte outside the unreserved characters of addresses (letters, digits, "-", ".",
// "_", "~") written as "%XX".
std::string percentEncode(const std::string& text);

// "https://" + host + "/pay?game=qor&uid=" + the account name, percent-encoded.
std::string defaultPayAddress(const std::string& host, const std::string& accountName);

// The pay page to open: the configured address when it is set, else the default one.
// Empty when the chosen address is not an http or https address with a host: a setting
// can never make the store open a file or a program.
std::string payAddress(const std::string& configured, const std::string& host,
                       const std::string& accountName);

// Whether a new window asked for by the store page may open in the in-game browser: an
// http or https address with a host, or one below the game's resource host. Local files
// ("file://", "Client://" after it is resolved), scripts and data addresses never are.
bool mayOpenNewWindow(const std::string& address);

} // namespace StoreRules
