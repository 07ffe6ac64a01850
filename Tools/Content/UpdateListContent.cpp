// The update lists of the local update site: the run command's update page fetches them,
// so the client prepares its resources and offers its start button as it would online.
#include "Content.h"

#include <archive.h>
#include <archive_entry.h>

#include <clocale>
#include <stdexcept>
#include <string>

namespace QorContent {

namespace {

// A list with no files: its 4-byte header alone. Nothing needs fetching before use.
constexpr char kEmptyList[] = {'L', 'S', 'T', '0'};

// A 7z package holding the one entry stem + ".idx", as the update screen unpacks it.
void writeListPackage(const std::filesystem::path& path, const std::string& stem)
{
    std::filesystem::create_directories(path.parent_path());
    struct archive* writer = archive_write_new();
    archive_write_set_format_7zip(writer);
    if (archive_write_open_filename(writer, path.string().c_str()) != ARCHIVE_OK) {
        const std::string why = archive_error_string(writer) ? archive_error_string(writer) : "";
        archive_write_free(writer);
        throw std::runtime_error("cannot create " + path.string() + ": " + why);
    }
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, (stem + ".idx").c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, sizeof kEmptyList);
    // The build's clock would make every package different: a fixed time instead.
    archive_entry_set_mtime(entry, 0, 0);
    const bool written = archive_write_header(writer, entry) == ARCHIVE_OK &&
                         archive_write_data(writer, kEmptyList, sizeof kEmptyList) ==
                             static_cast<la_ssize_t>(sizeof kEmptyList);
    archive_entry_free(entry);
    const bool closed = archive_write_close(writer) == ARCHIVE_OK;
    archive_write_free(writer);
    if (!written || !closed) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

} // namespace

void writeUpdateLists(const std::filesystem::path& root)
{
    const std::filesystem::path site = root / "UpdateSite";
    writeListPackage(site / "lists" / "main.idx.7z", "main");
    writeListPackage(site / "res" / "resourcesub.idx.7z", "resourcesub");
}

} // namespace QorContent
