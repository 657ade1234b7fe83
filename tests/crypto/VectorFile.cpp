/*
 * Turns text files of named fields into test vectors and converts between raw bytes and
 * hexadecimal text. ReadVectorFile gathers neighbouring fields into one vector and closes it at a
 * blank line, a section line or the end of the file; the accessors then read that vector's map.
 * Failures are reported as std::runtime_error.
 */
#include "crypto/VectorFile.h"

#include <fstream>
#include <stdexcept>

namespace tarrowin::test {

namespace {

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

} // namespace

const std::string& TestVector::Get(const std::string& name) const {
    const auto it = fields.find(name);
    if (it == fields.end())
        throw std::runtime_error(Where() + ": no field " + name);
    return it->second;
}

std::string TestVector::Hex(const std::string& name) const {
    return FromHex(Get(name));
}

std::string TestVector::Ascii(const std::string& name) const {
    return Get(name);
}

std::string TestVector::Where() const {
    return "[" + section + "] vector at line " + std::to_string(line);
}

std::vector<TestVector> ReadVectorFile(const std::string& relativePath) {
    const std::string path = std::string(TARROWIN_TEST_DATA_DIR) + "/" + relativePath;
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    std::vector<TestVector> vectors;
    std::string section;
    TestVector current;
    // Stores a vector only when it has fields, so repeated blank lines add nothing. The reset also
    // clears the section and line of the vector just closed.
    auto flush = [&] {
        if (!current.fields.empty())
            vectors.push_back(current);
        current = TestVector{};
    };
    std::string raw;
    for (int lineNo = 1; std::getline(in, raw); ++lineNo) {
        const std::string line = Trim(raw);
        if (line.empty()) {
            flush();
        } else if (line[0] == '#') {
            // No flush here: a comment may stand between two fields of the same vector.
            continue;
        } else if (line.front() == '[' && line.back() == ']') {
            flush();
            section = line.substr(1, line.size() - 2);
        } else {
            const auto eq = line.find('=');
            if (eq == std::string::npos)
                throw std::runtime_error(path + ":" + std::to_string(lineNo) + ": expected Name = value");
            if (current.fields.empty()) {
                current.section = section;
                current.line = lineNo;
            }
            // The split is at the first '=', so a value may contain more of them: "A = b=c" stores
            // "b=c" under "A". A name repeated within a vector replaces the earlier value.
            current.fields[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
        }
    }
    flush();
    if (vectors.empty())
        throw std::runtime_error(path + " holds no vectors");
    return vectors;
}

std::string FromHex(const std::string& hex) {
    // Checked up front because std::stoi accepts signs and stops quietly at a stray character.
    // Empty text passes and gives no bytes.
    if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw std::runtime_error("not hexadecimal: " + hex);
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string ToHex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : bytes) {
        // A plain char may be signed; without the cast a byte such as 0xF0 could give a negative
        // index.
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

} // namespace tarrowin::test
