#pragma once

#include "KestSingleton.h"
#include "KestString.h"
#include "MergeableMesh.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <string>

namespace Kest {

// Loads each mesh file once and hands out shared references. Nothing is evicted, and every
// caller of one file shares one object: callers that change a mesh copy it first.
class MergeableMeshDatabase : public Singleton<MergeableMeshDatabase> {
public:
    MergeableMeshDatabase() = default;
    ~MergeableMeshDatabase() = default;

    // The mesh of the file in the resource group. A file that cannot be read fails the
    // check "FileNotFound or LoadFail"; a file missing from the group raises the rendering
    // library's file-not-found exception. Nothing is cached in either case.
    boost::shared_ptr<MergeableMesh> getMesh(const AString& fileName, const AString& groupName);
    bool LastGetIsFromDatebase() const { return m_LastGetIsFromDatebase; }

private:
    // Keyed by group name, "/", file name.
    std::map<std::string, boost::shared_ptr<MergeableMesh>> m_Meshes;
    bool m_LastGetIsFromDatebase = false;
};

} // namespace Kest
