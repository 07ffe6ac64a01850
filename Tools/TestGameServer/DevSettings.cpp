// qor-dev-settings: sets keys of a client settings file ("config.qor", the property bag's
// text form) for the run command, keeping every other key, and writes the file through a
// temporary file renamed into place; or prints the text of one key, nothing when the file
// or the key is missing or holds no text.
//
//   qor-dev-settings FILE KEY=str:TEXT KEY=int:NUMBER ...
//   qor-dev-settings FILE --get KEY

#include "DynamicProperty.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE KEY=str:TEXT|KEY=int:NUMBER ... | %s FILE --get KEY\n", argv[0],
                     argv[0]);
        return 2;
    }
    const bool get = std::string(argv[2]) == "--get";
    if (get && argc != 4) {
        std::fprintf(stderr, "usage: %s FILE --get KEY\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    DynamicProperty bag;
    {
        std::ifstream in(path, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!text.empty()) {
            try {
                bag.unmarshaling(text);
            } catch (...) {
                std::fprintf(stderr, "%s does not read as settings; not changed\n", path.c_str());
                return 1;
            }
        }
    }
    if (get) {
        if (bag.isExist(argv[3]) && bag.get(argv[3]).type() == 3) {
            std::printf("%s\n", bag.get(argv[3]).getString().c_str());
        }
        return 0;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::fprintf(stderr, "bad setting %s\n", arg.c_str());
            return 2;
        }
        const std::string key = arg.substr(0, eq);
        const std::string value = arg.substr(eq + 1);
        if (value.compare(0, 4, "str:") == 0) {
            bag.set(key, PropertyValue(value.substr(4)));
        } else if (value.compare(0, 4, "int:") == 0) {
            bag.set(key, PropertyValue(std::atoi(value.c_str() + 4)));
        } else {
            std::fprintf(stderr, "bad setting %s: the value starts with str: or int:\n", arg.c_str());
            return 2;
        }
    }
    std::string text;
    bag.marshaling(text);
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::fprintf(stderr, "cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::perror("rename");
        return 1;
    }
    return 0;
}
