/*
 * Turns files of an installation tree into a folder of 7z packages plus one packed list of
 * records, repacking a file only when its package is out of date. publish() drives it all:
 * collect() settles the sorted names, a first pass checks and hashes the files, and a second packs
 * those whose line in the last run's index no longer matches. The list is packed after the
 * packages and the index is written last, so a run that stops early leaves the old index for the
 * next one to compare with. Helpers report failure as false plus a text in `error`, which
 * publish() passes on.
 */
#include "DemoSite.h"

#include "KestArchiveFormat.h"
#include "KestUtil.h"
#include "Updater.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace DemoSite {

namespace {

using Bytes = std::vector<unsigned char>;

struct SourceFile {
    std::string name; // relative, '/'-separated
    std::string leaf;
    // The hash is held in two forms: hex here, for comparing and for the index, and raw in
    // `digest`, for the list record.
    std::string md5;
    unsigned char digest[16] = {};
    std::uint64_t size = 0;
};

bool isExcluded(const std::string& name, const std::vector<std::string>& excluded)
{
    // The '/' test keeps the match to whole path parts: "Data/UI" leaves out "Data/UI/a.layout"
    // but not "Data/UIx/a.layout". An excluded folder must therefore be given without a slash at
    // its end.
    for (const std::string& e : excluded)
        if (name == e ||
            (name.size() > e.size() && name.compare(0, e.size(), e) == 0 && name[e.size()] == '/'))
            return true;
    return false;
}

// Hidden files (build stamps) are never part of an installation.
bool hidden(const fs::path& relative)
{
    // One dotted part is enough, so a plain file below a dotted folder is hidden as well.
    for (const fs::path& part : relative)
        if (!part.empty() && part.native()[0] == '.' && part != "." && part != "..")
            return true;
    return false;
}

bool collect(const PublishRequest& request, std::vector<std::string>& names, std::string& error)
{
    const fs::path root(request.root);
    for (const std::string& entry : request.entries) {
        const fs::path path = root / entry;
        std::error_code ec;
        if (fs::is_regular_file(path, ec)) {
            // Normalizing makes "./QorGame" and "QorGame" the same name, so the duplicate removal
            // below catches them.
            if (!isExcluded(entry, request.excluded))
                names.push_back(fs::path(entry).lexically_normal().generic_string());
            continue;
        }
        if (!fs::is_directory(path, ec)) {
            error = "nothing to publish at " + path.string();
            return false;
        }
        // With `ec` passed in, a listing error ends the loop instead of throwing, so it has to be
        // checked after the loop or a partial listing would pass as complete.
        for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file())
                continue;
            // Taken relative to the root and not to the entry, so the name keeps the entry's own
            // folder, as in "Data/UI/a.layout".
            const fs::path relative = it->path().lexically_relative(root);
            const std::string name = relative.generic_string();
            if (!hidden(relative) && !isExcluded(name, request.excluded))
                names.push_back(name);
        }
        if (ec) {
            error = "cannot list " + path.string() + ": " + ec.message();
            return false;
        }
    }
    // Directory order is unspecified, and sorting makes the list the same on each run. It also has
    // to come before std::unique, which drops only neighbours; duplicates arise when entries
    // overlap, such as "Data" and "Data/UI".
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return true;
}

std::string md5Hex(const Bytes& bytes)
{
    unsigned char digest[16];
    Kest::md5Digest(bytes.data(), bytes.size(), digest);
    return Kest::md5ToHex(digest);
}

// The write callback for libarchive: `user` is the vector given to archive_write_open, and the
// return value is the number of bytes taken, so it must be the whole length.
la_ssize_t append(struct archive*, void* user, const void* buffer, size_t length)
{
    Bytes* out = static_cast<Bytes*>(user);
    const unsigned char* p = static_cast<const unsigned char*>(buffer);
    out->insert(out->end(), p, p + length);
    return static_cast<la_ssize_t>(length);
}

// A 7z package of one entry; no time or owner is stored, so equal content gives equal bytes.
bool package7z(const std::string& entryName, const Bytes& content, Bytes& out, std::string& error)
{
    out.clear();
    struct archive* a = archive_write_new();
    archive_write_set_format_7zip(a);
    // Deflate: the packages travel over this machine's loopback, where unpacking speed
    // counts for more than size.
    archive_write_set_format_option(a, "7zip", "compression", "deflate");
    // A value of 1 turns off the padding of the last block, so `out` ends where the archive ends.
    archive_write_set_bytes_in_last_block(a, 1);
    bool ok = archive_write_open(a, &out, nullptr, append, nullptr) == ARCHIVE_OK;
    if (ok) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, entryName.c_str());
        archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        ok = archive_write_header(a, e) == ARCHIVE_OK;
        if (ok && !content.empty())
            ok = archive_write_data(a, content.data(), content.size()) ==
                 static_cast<la_ssize_t>(content.size());
        archive_entry_free(e);
        // The close stands on the left of && so that it runs even after a failed step, and its own
        // failure still makes the result false.
        ok = archive_write_close(a) == ARCHIVE_OK && ok;
    }
    // The message belongs to the archive object, so it is copied before the object is freed.
    if (!ok)
        error = "cannot pack " + entryName + ": " + (archive_error_string(a) ? archive_error_string(a) : "?");
    archive_write_free(a);
    return ok;
}

// Writes through a temporary file renamed into place: a reader of the site never sees
// half a package.
bool writeFile(const fs::path& path, const Bytes& bytes, std::string& error)
{
    // The temporary file sits beside its target, which keeps the rename within one file system.
    const fs::path temporary = path.string() + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes what is still buffered, so a full disk may show only here; the stream is
        // tested afterwards for that reason.
        out.close();
        if (!out) {
            error = "cannot write " + temporary.string();
            std::remove(temporary.c_str());
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        error = "cannot rename " + temporary.string() + ": " + ec.message();
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// package file name -> "<md5> <package size>" as the last run wrote it.
std::map<std::string, std::string> readIndex(const fs::path& path)
{
    // A missing index gives an empty map, and then every package counts as new. Lines without a
    // tab are skipped.
    std::map<std::string, std::string> index;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos)
            index[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return index;
}

// Both the comparison with the last run and the new index line go through here; a change of format
// makes old lines mismatch, and their packages are made again.
std::string indexValue(const std::string& md5, std::uint64_t packageSize)
{
    return md5 + " " + std::to_string(packageSize);
}

} // namespace

bool publish(const PublishRequest& request, PublishReport& report, std::string& error)
{
    // The counters start from zero even when the caller passes a report used before.
    report = PublishReport();
    std::vector<std::string> names;
    if (!collect(request, names, error))
        return false;

    const fs::path out(request.out);
    std::error_code ec;
    // An output folder that already exists is no error here, which is why `ec` is tested and not
    // the returned bool.
    fs::create_directories(out, ec);
    if (ec) {
        error = "cannot make " + out.string() + ": " + ec.message();
        return false;
    }
    const std::map<std::string, std::string> previous = readIndex(out / kIndexFile);

    // Every file is named and checked before anything is written.
    std::vector<SourceFile> files;
    // The pointers lead into `files`, so this map is filled only after that vector has stopped
    // growing; a later push_back could leave them dangling.
    std::map<std::string, const SourceFile*> byPackage;
    Bytes list = {'L', 'S', 'T', '0'};
    for (const std::string& name : names) {
        const std::string problem = Launcher::entryNameProblem(name);
        if (!Kest::isSafeEntryName(name) || !problem.empty()) {
            error = "the file name " + name + " cannot be listed: " + (problem.empty() ? "unsafe" : problem);
            return false;
        }
        SourceFile f;
        f.name = name;
        f.leaf = Kest::entryBaseName(name);
        // The site serves names as they are; the updater asks for them percent-encoded.
        if (Launcher::percentEncodePath(f.leaf) != f.leaf) {
            error = "the file name " + name + " would need percent-encoding in its package's address";
            return false;
        }
        Bytes content;
        if (!Launcher::readWholeFile((fs::path(request.root) / name).string(), content)) {
            error = "cannot read " + name;
            return false;
        }
        // Only the hash and the size outlive this turn of the loop, so the contents of the whole
        // tree are never in memory together. Packing reads the file again.
        Kest::md5Digest(content.data(), content.size(), f.digest);
        f.md5 = Kest::md5ToHex(f.digest);
        f.size = content.size();
        files.push_back(f);
    }
    for (const SourceFile& f : files) {
        // emplace keeps the first file of a leaf name. A/same.txt and B/same.txt with equal hashes
        // share same.txt.7z, packed from A's copy; with different hashes the run stops here.
        auto [it, fresh] = byPackage.emplace(f.leaf + ".7z", &f);
        if (!fresh && it->second->md5 != f.md5) {
            error = "the files " + it->second->name + " and " + f.name +
                    " differ but would share the package " + it->first;
            return false;
        }
    }

    std::map<std::string, std::string> index;
    for (const auto& [packageName, file] : byPackage) {
        const fs::path path = out / packageName;
        const auto old = previous.find(packageName);
        std::error_code sizeError;
        const std::uintmax_t onDisk = fs::file_size(path, sizeError);
        // Three things must hold to keep a package: an index line, a package on disk, and the same
        // hash and size. If the line says 512 bytes and the disk holds 300, the package is made
        // again.
        if (old != previous.end() && !sizeError && old->second == indexValue(file->md5, onDisk)) {
            index[packageName] = old->second;
            ++report.kept;
            continue;
        }
        Bytes content, package;
        // The second read is checked against the first pass's hash, because the list record is
        // built from that hash and must describe what the package holds.
        if (!Launcher::readWholeFile((fs::path(request.root) / file->name).string(), content) ||
            md5Hex(content) != file->md5) {
            error = "the file " + file->name + " changed while it was published";
            return false;
        }
        if (!package7z(file->leaf, content, package, error) || !writeFile(path, package, error))
            return false;
        index[packageName] = indexValue(file->md5, package.size());
        ++report.written;
    }
    for (const SourceFile& f : files) {
        Kest::ArchiveRecord r;
        if (!r.setName(f.name)) {
            error = "the file name " + f.name + " is too long for the list";
            return false;
        }
        r.scrambleName();
        r.setMd5(f.digest);
        // The range covers the plain content, not the package: a file of 300000 bytes gets 0 to
        // 300000 and an unpacked size of 300000, however small its 7z is.
        r.setBegin(0);
        r.setEnd(f.size);
        r.setUnpackedSize(f.size);
        list.insert(list.end(), r.bytes.begin(), r.bytes.end());
    }
    report.files = files.size();

    // Packages of files that left the list go, so the site holds what its list names.
    for (const auto& [packageName, value] : previous) {
        (void)value;
        // Only names this maker writes: a bare file name in the site folder.
        if (!index.count(packageName) && packageName.find('/') == std::string::npos && packageName != ".." &&
            fs::remove(out / packageName, ec))
            ++report.removed;
    }

    Bytes listPackage;
    if (!package7z("update.lst", list, listPackage, error))
        return false;
    // Equal input packs to equal bytes, so a plain comparison tells whether the list changed. A
    // list that cannot be read, as on a first run, is written.
    Bytes current;
    if (!Launcher::readWholeFile((out / kListPackage).string(), current) || current != listPackage)
        if (!writeFile(out / kListPackage, listPackage, error))
            return false;

    std::ostringstream text;
    for (const auto& [packageName, value] : index)
        text << packageName << '\t' << value << '\n';
    // `index` holds just the packages kept or written in this run, in name order, and replaces the
    // old index as a whole.
    const std::string indexText = text.str();
    return writeFile(out / kIndexFile, Bytes(indexText.begin(), indexText.end()), error);
}

} // namespace DemoSite
