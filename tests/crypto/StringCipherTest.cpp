// The cipher as the profile file uses it: InitStr with the HAVAL key digest, then one EncryptString
// or DecryptString; and the failures of a cipher or key that is not there.

#include "crypto/VectorFile.h"
#include "profiles/crypto/BlowfishCipher.h"
#include "profiles/crypto/HavalHash.h"
#include "support/TestText.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <new>

namespace tarrowin::test {
namespace {

// Encrypts and decrypts text under a password and checks the properties a caller relies on: output
// length, repeatability, tolerance of damaged Base64 and the error raised in each failing state.
// InitStr hashes the password, sets the key and loads the feedback register; EncryptString and
// DecryptString then advance that register. Encrypt and Decrypt use a new cipher for each call, so
// their results depend only on their arguments and serve as the reference for tests that reuse one
// object. Later tests replace the hash class or look into the key tables to cover failures and
// burning.
std::u16string Encrypt(const std::u16string& password, const std::u16string& text) {
    TBlowfish cipher;
    cipher.InitStr(password, THaval::Class());
    return cipher.EncryptString(text);
}

std::u16string Decrypt(const std::u16string& password, const std::u16string& base64) {
    TBlowfish cipher;
    cipher.InitStr(password, THaval::Class());
    return cipher.DecryptString(base64);
}

// A code unit is 2 bytes, and each 3 bytes or part of them become 4 characters. One unit gives 4 *
// ((2 + 2) / 3) = 4, two give 4 * (6 / 3) = 8, and three still give 8.
std::ptrdiff_t ExpectedBase64Length(std::ptrdiff_t units) {
    return 4 * ((2 * units + 2) / 3);
}

// Other tests pick entries 4 and 5 by index, so new texts belong at the end. The texts of 1, 2 and
// 3 units make 2, 4 and 6 bytes, which covers each remainder of a Base64 group, and the last one
// is 11200 units long. The text with a leading NUL is joined from two strings because a literal
// would end at the NUL.
const std::u16string SampleTexts[] = {
    std::u16string(),
    std::u16string(u"a"),
    std::u16string(u"ab"),
    std::u16string(u"abc"),
    std::u16string(u"home;127.0.0.1;PKT1T2T3\r\n"),
    std::u16string(u"caf\u00e9;h\u00f4te.example;PKU7000D100T8000\r\n\u00dcber;::1;PKT1\r\n"),
    std::u16string(u"keys \U0001F511 and \u4e2d\u6587\r\n"),
    std::u16string(1, u'\0') + std::u16string(u"after NUL"),
    Repeated(std::u16string(u"0123456789abcdef"), 700),
};

TEST(StringCipher, DecryptGivesTheTextBack) {
    for (const std::u16string& password :
         {std::u16string(), std::u16string(u"secret"), std::u16string(u"p\u00e4ss \u20ac")}) {
        for (const std::u16string& text : SampleTexts) {
            SCOPED_TRACE(Utf8(text.substr(0, 40)));
            const std::u16string base64 = Encrypt(password, text);
            EXPECT_EQ(Decrypt(password, base64), text);
        }
    }
}

TEST(StringCipher, Base64LengthIsFourTimesCeilingOfTwoThirdsOfTheUnits) {
    TBlowfish cipher;
    for (std::ptrdiff_t n = 0; n <= 40; ++n) {
        cipher.InitStr(std::u16string(u"pw"), THaval::Class());
        const std::u16string base64 = cipher.EncryptString(std::u16string(static_cast<std::size_t>(n), u'x'));
        EXPECT_EQ(static_cast<std::ptrdiff_t>(base64.size()), ExpectedBase64Length(n)) << "n = " << n;
        for (const char16_t c : base64)
            EXPECT_LT(c, 0x80);
    }
}

TEST(StringCipher, EmptyTextAndShortBase64GiveEmptyText) {
    EXPECT_EQ(Encrypt(std::u16string(u"pw"), std::u16string()), std::u16string());
    // Fewer than four characters make no whole group, so nothing is decoded and the text is empty;
    // a lone CR LF counts as such a partial group.
    for (const char* shortText : {"", "A", "AB", "ABC", "\r\n"})
        EXPECT_EQ(Decrypt(std::u16string(u"pw"), Latin1(shortText)), std::u16string()) << shortText;
}

TEST(StringCipher, SameKeyAndTextGiveTheSameResultEveryTime) {
    const std::u16string text = SampleTexts[5];
    EXPECT_EQ(Encrypt(std::u16string(u"pw"), text), Encrypt(std::u16string(u"pw"), text));
    // Passwords that differ only in the case of one letter must give different keys.
    EXPECT_NE(Encrypt(std::u16string(u"pw"), text), Encrypt(std::u16string(u"pW"), text));
}

TEST(StringCipher, FeedbackCarriesOverUntilTheNextInitStr) {
    TBlowfish cipher;
    cipher.InitStr(std::u16string(u"pw"), THaval::Class());
    const std::u16string first = cipher.EncryptString(std::u16string(u"same text"));
    const std::u16string second = cipher.EncryptString(std::u16string(u"same text"));
    // The second call starts from the register the first one left behind, so equal texts encrypt
    // differently. Decrypting a string needs the register state its encryption began with, which
    // is why a stored string gets its own InitStr.
    EXPECT_NE(first, second);
    cipher.InitStr(std::u16string(u"pw"), THaval::Class());
    EXPECT_EQ(cipher.EncryptString(std::u16string(u"same text")), first);
}

TEST(StringCipher, ReKeyingWithAnotherPasswordLeavesNothingOfTheOld) {
    TBlowfish reused;
    reused.InitStr(std::u16string(u"first"), THaval::Class());
    // Moves the register away from its starting value, so that the InitStr below has both an old
    // key and an old register to replace.
    reused.EncryptString(std::u16string(u"moves the register"));
    reused.InitStr(std::u16string(u"second"), THaval::Class());
    EXPECT_EQ(reused.EncryptString(SampleTexts[4]), Encrypt(std::u16string(u"second"), SampleTexts[4]));
}

TEST(StringCipher, TrailingCrLfIsIgnored) {
    const std::u16string base64 = Encrypt(std::u16string(u"pw"), SampleTexts[4]);
    // The two extra characters form a partial group, which the decoder drops, so a line can be
    // passed with its line end still attached.
    EXPECT_EQ(Decrypt(std::u16string(u"pw"), base64 + std::u16string(u"\r\n")), SampleTexts[4]);
}

TEST(StringCipher, WrongPasswordGivesTextOfTheSameLengthWithoutError) {
    const std::u16string base64 = Encrypt(std::u16string(u"right"), SampleTexts[5]);
    std::u16string wrong;
    // The mode turns each cipher byte into one plain byte and nothing in the result marks a wrong
    // key. A caller has to recognize a wrong password from the decrypted text itself.
    EXPECT_NO_THROW(wrong = Decrypt(std::u16string(u"wrong"), base64));
    EXPECT_EQ(wrong.size(), SampleTexts[5].size());
    EXPECT_NE(wrong, SampleTexts[5]);
}

TEST(StringCipher, OddLastByteIsDropped) {
    // "AAAA" decodes to three bytes: one whole code unit.
    EXPECT_EQ(Decrypt(std::u16string(u"pw"), std::u16string(u"AAAA")).size(), 1u);
    // Eight characters give 6 bytes, so three whole code units and nothing left over.
    EXPECT_EQ(Decrypt(std::u16string(u"pw"), std::u16string(u"AAAAAAAA")).size(), 3u);
}

TEST(StringCipher, CharactersOutsideAsciiInBase64TextDecodeLikeQuestionMarks) {
    const std::u16string base64 = Encrypt(std::u16string(u"pw"), SampleTexts[4]);
    for (const char16_t foreign : {char16_t(0xE9), char16_t(0x20AC), char16_t(0xFF21), char16_t(0xD83D)}) {
        std::u16string damaged = base64, marked = base64;
        // Index 5 is the second place of the second group. A foreign code unit must cost exactly
        // one character there; if it were dropped or became several bytes, the groups after it
        // would shift. The last value tried is half of a surrogate pair.
        damaged[5] = foreign;
        marked[5] = u'?';
        EXPECT_EQ(Decrypt(std::u16string(u"pw"), damaged), Decrypt(std::u16string(u"pw"), marked))
            << "U+" << std::hex << int(foreign);
    }
}

// The key is the variant HAVAL digest of the password's UTF-16LE bytes, used whole as a 256-bit key.
std::u16string EncryptWithDigestOf(const std::string& passwordBytes, const std::u16string& text) {
    THaval hash;
    hash.Init();
    hash.Update(reinterpret_cast<const std::uint8_t*>(passwordBytes.data()),
                static_cast<std::size_t>(passwordBytes.size()));
    std::uint8_t digest[32];
    hash.Final(digest);
    TBlowfish cipher;
    // All 32 digest bytes serve as the key. With a null initial vector Init has to arrive at the
    // same starting register as InitStr, or the comparison with Encrypt would fail.
    cipher.Init(digest, 256, nullptr);
    return cipher.EncryptString(text);
}

TEST(StringCipher, KeyIsTheVariantDigestOfUtf16LittleEndianBytes) {
    // The byte strings are built with an explicit length because they can contain NUL bytes. The
    // last password is one character but two code units, D83D and DD11, stored as 3D D8 and 11 DD.
    const struct {
        std::u16string password;
        std::string utf16le;
    } cases[] = {
        {std::u16string(), std::string()},
        {std::u16string(u"pw"), std::string("p\0w\0", 4)},
        {std::u16string(u"\u00e9\u20ac"), std::string("\xE9\x00\xAC\x20", 4)},
        {std::u16string(u"\U0001F511"), std::string("\x3D\xD8\x11\xDD", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.password));
        EXPECT_EQ(Encrypt(c.password, SampleTexts[4]), EncryptWithDigestOf(c.utf16le, SampleTexts[4]));
    }
}

TEST(StringCipher, InitialVectorIsTheEncryptionOfEightZeroBytes) {
    TBlowfish cipher;
    cipher.InitStr(std::u16string(u"pw"), THaval::Class());
    std::uint8_t iv[8], zeros[8] = {}, expected[8];
    // The register is read right after InitStr, before a string operation could move it.
    // EncryptECB then works under the same key without using the register.
    cipher.GetIV(iv);
    cipher.EncryptECB(zeros, expected);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(iv), 8), std::string(reinterpret_cast<char*>(expected), 8));
}

TEST(StringCipher, CipherModeDoesNotChangeTheStringOperations) {
    TBlowfish cipher;
    // Set before InitStr, so the mode is in place both while the key is set and while the text is
    // encrypted. The reference comes from a cipher left in its default mode.
    cipher.CipherMode = TCipherMode::cmOFB;
    cipher.InitStr(std::u16string(u"pw"), THaval::Class());
    EXPECT_EQ(cipher.EncryptString(SampleTexts[4]), Encrypt(std::u16string(u"pw"), SampleTexts[4]));
}

// Only EBlockCipher is caught, so an exception of another type leaves the helper and fails the
// test. ADD_FAILURE records a missing exception and goes on, which lets the caller report each
// operation that did not fail.
void ExpectNotInitialized(const std::function<void()>& use, const char* what) {
    try {
        use();
        ADD_FAILURE() << what << " did not fail";
    } catch (const EBlockCipher& e) {
        EXPECT_EQ(e.message(), std::u16string(u"Cipher not initialized")) << what;
    }
}

// Expects a cipher without a key. The block is a real 8-byte buffer, so the missing key is the
// only reason for a call to fail.
void ExpectAllOperationsFail(TBlowfish& cipher) {
    std::uint8_t block[8] = {};
    ExpectNotInitialized([&] { cipher.EncryptString(std::u16string(u"x")); }, "EncryptString");
    // The key is checked before the length, so even a text with nothing to encrypt is refused.
    ExpectNotInitialized([&] { cipher.EncryptString(std::u16string()); }, "EncryptString of the empty text");
    ExpectNotInitialized([&] { cipher.DecryptString(std::u16string(u"AAAA")); }, "DecryptString");
    ExpectNotInitialized([&] { cipher.EncryptECB(block, block); }, "EncryptECB");
    ExpectNotInitialized([&] { cipher.DecryptECB(block, block); }, "DecryptECB");
    ExpectNotInitialized([&] { cipher.EncryptCFB8bit(block, block, 8); }, "EncryptCFB8bit");
    ExpectNotInitialized([&] { cipher.DecryptCFB8bit(block, block, 8); }, "DecryptCFB8bit");
    ExpectNotInitialized([&] { cipher.Reset(); }, "Reset");
    ExpectNotInitialized([&] { cipher.SetIV(block); }, "SetIV");
    ExpectNotInitialized([&] { cipher.GetIV(block); }, "GetIV");
}

TEST(StringCipher, UseBeforeAKeyFails) {
    TBlowfish cipher;
    EXPECT_FALSE(cipher.Initialized());
    ExpectAllOperationsFail(cipher);
}

TEST(StringCipher, UseAfterBurnFails) {
    TBlowfish cipher;
    cipher.InitStr(std::u16string(u"pw"), THaval::Class());
    EXPECT_TRUE(cipher.Initialized());
    // Burn drops the key, and the object then has to fail in the same way as one that never had a
    // key.
    cipher.Burn();
    EXPECT_FALSE(cipher.Initialized());
    ExpectAllOperationsFail(cipher);
}

TEST(StringCipher, KeySizeIsChecked) {
    // 64 bytes cover the largest size tried, 512 bits, so the buffer is long enough for each size
    // in both loops.
    const std::uint8_t key[64] = {1, 2, 3};
    // These sizes are negative, zero, below 8 bits, not a multiple of 4, or above 448. 452 is a
    // multiple of 4 and fails only because of the upper limit.
    for (int bits : {-8, 0, 4, 6, 9, 452, 512}) {
        TBlowfish cipher;
        // Gives the cipher a valid key first; without it the check for a lost key below would
        // prove nothing.
        cipher.InitStr(std::u16string(u"pw"), THaval::Class());
        try {
            cipher.Init(key, bits, nullptr);
            ADD_FAILURE() << bits << " bits accepted";
        } catch (const ECipher& e) {
            EXPECT_EQ(e.message(), std::u16string(u"Invalid key size")) << bits;
        }
        // The old key is gone either way.
        EXPECT_FALSE(cipher.Initialized()) << bits;
    }
    // 12 bits is accepted although it is not a whole number of bytes.
    for (int bits : {8, 12, 32, 256, 448}) {
        TBlowfish cipher;
        EXPECT_NO_THROW(cipher.Init(key, bits, nullptr)) << bits;
        EXPECT_TRUE(cipher.Initialized()) << bits;
    }
}

// A hash whose digest is sizeBits long and all zero.
class FixedSizeHash : public THash {
public:
    explicit FixedSizeHash(int sizeBits) : sizeBits_(sizeBits) {}
    int GetId() const override { return 0; }
    std::u16string GetAlgorithm() const override { return std::u16string(u"fixed"); }
    int GetHashSize() const override { return sizeBits_; }
    void Init() override { initialized_ = true; }
    void Final(std::uint8_t* digest) override { std::fill(digest, digest + sizeBits_ / 8, 0); }
    void Burn() override { initialized_ = false; }
    void Update(const std::uint8_t*, std::size_t) override {}

private:
    int sizeBits_;
};

// Fails before a hash object exists, as a real allocation failure would.
std::unique_ptr<THash> FailingCreate() {
    throw std::bad_alloc();
}
std::unique_ptr<THash> CreateEmptyDigestHash() {
    return std::make_unique<FixedSizeHash>(0);
}
std::unique_ptr<THash> CreateHaval() {
    return std::make_unique<THaval>();
}

TEST(StringCipher, AnyErrorInsideInitStrBecomesTheDigestError) {
    const THashClass failingAllocation{256, &FailingCreate};
    const THashClass emptyDigest{0, &CreateEmptyDigestHash}; // key size 0: "Invalid key size" inside
    // The class announces 128 bits while the object it creates reports 256. A buffer sized from
    // the class would have 16 bytes for a 32-byte digest, so the mismatch has to be caught before
    // Final writes.
    const THashClass wrongSize{128, &CreateHaval};
    for (const THashClass* hashClass : {&failingAllocation, &emptyDigest, &wrongSize}) {
        TBlowfish cipher;
        try {
            cipher.InitStr(std::u16string(u"pw"), *hashClass);
            ADD_FAILURE() << "InitStr did not fail";
        } catch (const EBlockCipher&) {
            ADD_FAILURE() << "raised the block cipher's error";
        } catch (const ECipher& e) {
            EXPECT_EQ(e.message(), std::u16string(u"Unable to allocate sufficient memory for hash digest"));
        }
        EXPECT_FALSE(cipher.Initialized());
    }
}

// Sees the key material that Burn must overwrite.
class InspectableBlowfish : public TBlowfish {
public:
    // Checks both key tables, the initial vector and the register byte by byte. sizeof gives the
    // full byte count only while the boxes are arrays held inside the object, and IV.size() and
    // CV.size() equal their byte counts only while the elements are single bytes.
    bool AllKeyMaterialIs(std::uint8_t value) const {
        auto all = [value](const auto* data, std::size_t size) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
            return std::all_of(bytes, bytes + size, [value](std::uint8_t b) { return b == value; });
        };
        return all(PBox.data(), sizeof PBox) && all(SBox.data(), sizeof SBox) && all(IV.data(), IV.size()) &&
               all(CV.data(), CV.size());
    }
};

TEST(StringCipher, BurnOverwritesKeyMaterialWithFF) {
    InspectableBlowfish cipher;
    EXPECT_TRUE(cipher.AllKeyMaterialIs(0xFF)); // unkeyed from the start
    cipher.InitStr(std::u16string(u"pw"), THaval::Class());
    // Shows that keying really changes the memory, so the check after Burn cannot pass on
    // untouched tables.
    EXPECT_FALSE(cipher.AllKeyMaterialIs(0xFF));
    cipher.Burn();
    EXPECT_TRUE(cipher.AllKeyMaterialIs(0xFF));
}

TEST(StringCipher, SelfTestsPass) {
    // The self-tests are static and need no keyed object, so they can run before a cipher is set
    // up.
    EXPECT_TRUE(TBlowfish::SelfTest());
    EXPECT_TRUE(THaval::SelfTest());
}

} // namespace
} // namespace tarrowin::test
