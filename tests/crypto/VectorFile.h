#pragma once

// Reader of the test-vector files under tests/data/crypto: "# comment" lines, "[section]" lines,
// and vectors made of "Name = value" lines separated by blank lines.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarrowin::test {

struct TestVector {
    std::string section;
    int line = 0; // where the vector starts, for failure messages
    std::map<std::string, std::string> fields;

    const std::string& Get(const std::string& name) const;
    bool Has(const std::string& name) const { return fields.count(name) != 0; }
    std::string Hex(const std::string& name) const; // a field holding hexadecimal bytes
    std::string Ascii(const std::string& name) const;
    std::string Where() const;
};

// Reads TARROWIN_TEST_DATA_DIR/relativePath; fails the calling test when the file is missing or empty.
std::vector<TestVector> ReadVectorFile(const std::string& relativePath);

std::string FromHex(const std::string& hex);
std::string ToHex(std::string_view bytes); // upper case

} // namespace tarrowin::test
