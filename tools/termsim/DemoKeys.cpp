#include "DemoKeys.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace termsim {

std::vector<KeyLine> readKeyFile(const std::string &path, std::string &error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open key file " + path;
        return {};
    }
    std::vector<KeyLine> keys;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ss(line);
        KeyLine k;
        std::string hex;
        if (!(ss >> k.kind >> k.index >> hex) || hex.size() % 2 != 0 || hex.size() > 48) {
            error = path + ":" + std::to_string(lineNo) + ": expected KIND INDEX HEX";
            return {};
        }
        for (size_t i = 0; i < hex.size(); i += 2) {
            if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
                !std::isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
                error = path + ":" + std::to_string(lineNo) + ": not hexadecimal";
                return {};
            }
            k.bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        keys.push_back(std::move(k));
    }
    return keys;
}

}  // namespace termsim
