// qor-demo-site: writes the local content site's update list and packages from a build's
// installation tree.
//
//   qor-demo-site ROOT OUT ENTRY... [--exclude PATH]...
//
// ENTRY and PATH are files or folders relative to ROOT.
#include "DemoSite.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    DemoSite::PublishRequest request;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--exclude") == 0 && i + 1 < argc)
            request.excluded.push_back(argv[++i]);
        else if (request.root.empty())
            request.root = argv[i];
        else if (request.out.empty())
            request.out = argv[i];
        else
            request.entries.push_back(argv[i]);
    }
    if (request.root.empty() || request.out.empty() || request.entries.empty()) {
        std::fprintf(stderr, "usage: %s ROOT OUT ENTRY... [--exclude PATH]...\n", argv[0]);
        return 2;
    }
    DemoSite::PublishReport report;
    std::string error;
    if (!DemoSite::publish(request, report, error)) {
        std::fprintf(stderr, "qor-demo-site: %s\n", error.c_str());
        return 1;
    }
    std::printf(
        "qor-demo-site: %zu files listed in %s/%s; %zu packages written, %zu unchanged, %zu removed\n",
        report.files, request.out.c_str(), DemoSite::kListPackage, report.written, report.kept,
        report.removed);
    return 0;
}
