#pragma once

#include "MultiThreadDownload.h"
#include "RuntimeDownloadArchiveFactory.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace Kest {

// A file type that cannot stand in with a placeholder: opening such a file waits until
// its download has been added to the packed archive and returns the real bytes.
class BlockDownloadFile : public RuntimeDownloadArchiveFactory::FilePlugin,
                          public MultiThreadDownload::Listener {
public:
    explicit BlockDownloadFile(const std::string& fileType);
    ~BlockDownloadFile() override;

    std::string getFileType() override;
    Ogre::DataStreamPtr downloadData(const std::string& url, const std::string& name,
                                     KestArchive* archive) override;

    void onBeginDownload(const MultiThreadDownload::DownloadInfo& info) override;
    void onFinishDownload(const MultiThreadDownload::DownloadInfo& info) override;
    void onDownloadFailed(const MultiThreadDownload::DownloadInfo& info) override;

    // The longest a caller waits for its file, in milliseconds (two minutes unless set).
    // After that, or once the download's task is gone without the file having been
    // added here, the caller gets an empty pointer and the log says why.
    void setWaitLimit(std::uint32_t milliseconds) { waitLimitMs = milliseconds; }

private:
    std::string fileType;
    std::map<std::string, KestArchive*> archives;
    std::map<std::string, bool> arrived;
    std::recursive_mutex lock;
    std::uint32_t waitLimitMs = 120000;
};

} // namespace Kest
