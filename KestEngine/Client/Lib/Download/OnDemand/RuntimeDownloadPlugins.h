#pragma once

#include "MultiThreadDownload.h"
#include "RuntimeDownloadArchiveFactory.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Kest {

// A file type that stands in with a small built-in file of its kind while the real file
// downloads, and has the rendering library reload the resource once it has arrived.
// Every stream it hands out reads the one shared copy of the placeholder.
class RuntimeDownloadDDS : public RuntimeDownloadArchiveFactory::FilePlugin,
                           public MultiThreadDownload::Listener {
public:
    RuntimeDownloadDDS();
    ~RuntimeDownloadDDS() override;

    std::string getFileType() override;
    Ogre::DataStreamPtr downloadData(const std::string& url, const std::string& name,
                                     KestArchive* archive) override;

    void onBeginDownload(const MultiThreadDownload::DownloadInfo& info) override;
    void onFinishDownload(const MultiThreadDownload::DownloadInfo& info) override;
    void onDownloadFailed(const MultiThreadDownload::DownloadInfo& info) override;

    const std::vector<unsigned char>& placeholder() const { return *bytes; }

protected:
    RuntimeDownloadDDS(std::string type, std::vector<unsigned char> placeholderBytes);
    // Adds the package and removes the task; the listed name when the file arrived, an
    // empty text when it did not (the download then starts again after a pause).
    std::string takeDelivery(const MultiThreadDownload::DownloadInfo& info);
    // Makes the rendering library load the arrived file in place of the placeholder.
    virtual void reload(const std::string& listedName);

private:
    std::string type;
    std::map<std::string, std::string> names;
    std::map<std::string, KestArchive*> archives;
    std::mutex lock;
    std::shared_ptr<const std::vector<unsigned char>> bytes;
};

class RuntimeDownloadPNG : public RuntimeDownloadDDS {
public:
    RuntimeDownloadPNG();
};

class RuntimeDownloadTGA : public RuntimeDownloadDDS {
public:
    RuntimeDownloadTGA();
};

class RuntimeDownloadJPG : public RuntimeDownloadDDS {
public:
    RuntimeDownloadJPG();
};

class RuntimeDownloadMesh : public RuntimeDownloadDDS {
public:
    RuntimeDownloadMesh();

protected:
    void reload(const std::string& listedName) override;
};

} // namespace Kest
