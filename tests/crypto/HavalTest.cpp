// HAVAL-256/5 against the published values (padding byte 0x01), and the behaviour of the hash object.

#include "crypto/VectorFile.h"
#include "profiles/crypto/HavalHash.h"
#include "support/TestText.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <random>

namespace tarrowin::test {
namespace {

// Feeds messages to the hash object whole, in pieces and as UTF-16 text, and compares the digests.
// An object goes through Init, then Update or UpdateStr calls, then Final, which writes 32 bytes
// and leaves the object uninitialized. The padding byte given to the constructor selects the
// variant: the published vectors need this value, while a default-constructed object uses 0x80.
constexpr std::uint8_t PublishedPadding = 0x01;

// A vector can carry a Repeat count, so a long message need not be written out in the file;
// without one the text is taken once.
std::string MessageOf(const TestVector& v) {
    const std::string text = v.Ascii("Text");
    return v.Has("Repeat") ? Repeated(text, static_cast<std::size_t>(std::stoi(v.Get("Repeat")))) : text;
}

// Ends the message. Final clears the object, so the next digest needs Init and the input again.
std::string Digest(THaval& hash) {
    std::string digest(32, '\0');
    hash.Final(reinterpret_cast<std::uint8_t*>(digest.data()));
    return digest;
}

std::string HashOnce(const std::string& message, std::uint8_t padding) {
    THaval hash(padding);
    hash.Init();
    hash.Update(reinterpret_cast<const std::uint8_t*>(message.data()),
                static_cast<std::size_t>(message.size()));
    return Digest(hash);
}

TEST(Haval, PublishedVectors) {
    const auto vectors = ReadVectorFile("crypto/haval256_5.txt");
    ASSERT_GE(vectors.size(), 7u);
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.Where());
        EXPECT_EQ(ToHex(HashOnce(MessageOf(v), PublishedPadding)), ToHex(v.Hex("Out")));
    }
}

TEST(Haval, RandomSizedChunksGiveTheSameDigestAsOneCall) {
    const auto vectors = ReadVectorFile("crypto/haval256_5.txt");
    std::mt19937 random(20240611);
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.Where());
        const std::string message = MessageOf(v);
        // Messages above 4096 bytes are hashed only in one call, by PublishedVectors.
        if (message.size() > 4096)
            continue;
        THaval hash(PublishedPadding);
        hash.Init();
        std::ptrdiff_t offset = 0;
        while (offset < message.size()) {
            // HAVAL works on 128-byte blocks, so a chunk of 0 to 200 bytes may leave a block
            // partly filled, complete it or run past its end. Update has to carry the unfinished
            // part over to the next call.
            const auto n = std::min<std::ptrdiff_t>(
                message.size() - offset, std::uniform_int_distribution<std::ptrdiff_t>(0, 200)(random));
            hash.Update(reinterpret_cast<const std::uint8_t*>(message.data()) + offset,
                        static_cast<std::size_t>(n));
            offset += n;
        }
        EXPECT_EQ(ToHex(Digest(hash)), ToHex(v.Hex("Out")));
    }
}

TEST(Haval, DefaultPaddingIsTheKeyDigestVariant) {
    // Only the padding byte differs, and it changes every digest.
    THaval hash;
    hash.Init();
    // With no Update after Init this is the digest of the empty message.
    const std::string variant = Digest(hash);
    EXPECT_NE(variant, HashOnce({}, PublishedPadding));
    EXPECT_EQ(variant, HashOnce({}, 0x80));
}

TEST(Haval, UpdateStrHashesUtf16LittleEndianBytes) {
    const std::u16string text = u"K\u00e9y \u20ac\U0001F511";
    std::string bytes;
    // The low byte goes first: U+20AC gives AC 20. U+1F511 is the two code units D83D and DD11 and
    // gives 3D D8 11 DD, so surrogates are hashed as they stand.
    for (const char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    THaval hash;
    hash.Init();
    hash.UpdateStr(text);
    EXPECT_EQ(Digest(hash), HashOnce(bytes, 0x80));

    // Longer than UpdateStr's internal chunk.
    const std::u16string longText = Repeated(text, 100);
    // Final has cleared the object, so it needs a new Init. The 7 code units repeated 100 times
    // make 1400 bytes.
    hash.Init();
    hash.UpdateStr(longText);
    EXPECT_EQ(Digest(hash), HashOnce(Repeated(bytes, 100), 0x80));
}

TEST(Haval, UseBeforeInitFails) {
    THaval hash;
    std::uint8_t byte = 0, digest[32];
    try {
        hash.Update(&byte, 1);
        // FAIL leaves the test at once, so the check of Final below runs only if Update threw.
        FAIL() << "Update before Init did not fail";
    } catch (const EHash& e) {
        EXPECT_EQ(e.message(), std::u16string(u"Hash not initialized"));
    }
    EXPECT_THROW(hash.Final(digest), EHash);
}

TEST(Haval, FinalClearsTheStateAndInitStartsOver) {
    THaval hash(PublishedPadding);
    hash.Init();
    hash.Update(reinterpret_cast<const std::uint8_t*>("abc"), 3);
    const std::string first = Digest(hash);
    EXPECT_FALSE(hash.Initialized());
    std::uint8_t byte = 0;
    EXPECT_THROW(hash.Update(&byte, 1), EHash);

    hash.Init();
    hash.Update(reinterpret_cast<const std::uint8_t*>("abc"), 3);
    EXPECT_EQ(Digest(hash), first);

    // Init in the middle of a message discards what was fed so far.
    hash.Init();
    hash.Update(reinterpret_cast<const std::uint8_t*>("xyz"), 3);
    hash.Init();
    hash.Update(reinterpret_cast<const std::uint8_t*>("abc"), 3);
    EXPECT_EQ(Digest(hash), first);
}

// Sees the state that Final must clear.
class InspectableHaval : public THaval {
public:
    // True only when the length counters, the buffer index, the hash words and the buffered
    // message bytes are all zero. A new state member in THaval is covered only once it is added
    // here.
    bool StateIsClear() const {
        return LenHi == 0 && LenLo == 0 && Index == 0 &&
               std::all_of(std::begin(CurrentHash), std::end(CurrentHash),
                           [](std::uint32_t w) { return w == 0; }) &&
               std::all_of(std::begin(HashBuffer), std::end(HashBuffer),
                           [](std::uint8_t b) { return b == 0; });
    }
};

TEST(Haval, FinalLeavesNoStateBehind) {
    InspectableHaval hash;
    hash.Init();
    hash.Update(reinterpret_cast<const std::uint8_t*>("secret password"), 15);
    // Shows that the check can fail; otherwise a StateIsClear that returned true in any state
    // would go unnoticed.
    EXPECT_FALSE(hash.StateIsClear());
    std::uint8_t digest[32];
    hash.Final(digest);
    EXPECT_TRUE(hash.StateIsClear());
}

TEST(Haval, ComponentDescription) {
    THaval hash;
    EXPECT_EQ(hash.GetId(), 14);
    EXPECT_EQ(hash.GetAlgorithm(), std::u16string(u"Haval (256bit, 5 passes)"));
    EXPECT_EQ(hash.GetHashSize(), 256);
    // Class() gives the size without an object. It has to agree with GetHashSize, because InitStr
    // refuses a hash whose two sizes differ.
    EXPECT_EQ(THaval::Class().hashSizeBits, 256);
}

} // namespace
} // namespace tarrowin::test
