// The key digest and string encryption of profile files against values computed independently.

#include "crypto/VectorFile.h"
#include "profiles/crypto/BlowfishCipher.h"
#include "profiles/crypto/HavalHash.h"

#include <gtest/gtest.h>

namespace tarrowin::test {
namespace {

QString Utf8Field(const TestVector& v, const std::string& name) {
    return QString::fromStdString(v.Get(name));
}

QString Unescaped(QString text) {
    return text.replace(QStringLiteral("\\r"), QStringLiteral("\r"))
        .replace(QStringLiteral("\\n"), QStringLiteral("\n"));
}

TEST(ProfileCipher, KeyDigestVariant) {
    int checked = 0;
    for (const auto& v : ReadVectorFile("crypto/profile_cipher.txt")) {
        if (v.section != "digest")
            continue;
        SCOPED_TRACE(v.Where());
        THaval hash;
        hash.Init();
        hash.UpdateStr(Utf8Field(v, "Password"));
        QByteArray digest(32, '\0');
        hash.Final(reinterpret_cast<std::uint8_t*>(digest.data()));
        EXPECT_EQ(ToHex(digest), ToHex(v.Hex("Digest")));
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST(ProfileCipher, EncryptStringAndBack) {
    int checked = 0;
    for (const auto& v : ReadVectorFile("crypto/profile_cipher.txt")) {
        if (v.section != "string")
            continue;
        SCOPED_TRACE(v.Where());
        const QString password = Utf8Field(v, "Password"), text = Unescaped(Utf8Field(v, "Text"));
        const QString expected = Utf8Field(v, "Out");
        TBlowfish cipher;
        cipher.InitStr(password, THaval::Class());
        EXPECT_EQ(cipher.EncryptString(text), expected);
        cipher.InitStr(password, THaval::Class());
        EXPECT_EQ(cipher.DecryptString(expected + QStringLiteral("\r\n")), text);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

} // namespace
} // namespace tarrowin::test
