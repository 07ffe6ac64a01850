#pragma once

// The local content site's update: the update list ("update.lst" inside "update.lst.7z")
// and one 7z package per file ("<file name>.7z"), in the forms the updater reads, made
// from the files of a build's installation tree.

#include <cstddef>
#include <string>
#include <vector>

namespace DemoSite {

struct PublishReport {
    std::size_t files = 0;   // files in the list
    std::size_t written = 0; // packages written by this run
    std::size_t kept = 0;    // packages left as they were (same content as before)
    std::size_t removed = 0; // packages of files no longer listed
};

struct PublishRequest {
    // The installation tree the files come from.
    std::string root;
    // Files and folders under `root` to publish; folders are taken whole.
    std::vector<std::string> entries;
    // Paths under `root` left out (a folder leaves out everything below it).
    std::vector<std::string> excluded;
    // Where the list and the packages go.
    std::string out;
};

// The list's name inside the site folder and the index of what the last run wrote.
constexpr const char* kListPackage = "update.lst.7z";
constexpr const char* kIndexFile = "packages.md5";

// Writes the list and every package whose content changed since the last run, and
// removes the packages of files no longer listed. Deterministic: the same tree gives the
// same bytes. False with `error` set when a file cannot be read or written, or when two
// files of different content share one file name (the updater fetches a file's package
// by its file name alone, so it would refuse both).
bool publish(const PublishRequest& request, PublishReport& report, std::string& error);

} // namespace DemoSite
