#include "common/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Vector {
    const char* name;
    std::string message;
    const char* digest;
};

// The examples of FIPS 180-4's SHA-256 (NIST's published examples and the
// long messages of its test vectors), one of them a million bytes, which
// runs through many blocks.
const Vector kVectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"896 bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
     "qrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"a million a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, KnownDigests) {
    for (const Vector& v : kVectors) {
        EXPECT_EQ(quell::sha256_hex(bytes_of(v.message)), v.digest) << v.name;
    }
}

// Given in pieces, the digest is that of the whole: pieces ending at and
// around the padding's edges (55, 56, 63, 64 bytes), and one byte at a time.
TEST(Sha256, PiecesMakeTheSameDigest) {
    std::string message;
    for (int i = 0; i < 300; ++i) message += static_cast<char>('A' + i % 26);
    const std::string whole = quell::sha256_hex(bytes_of(message));
    for (const std::size_t piece : {1U, 3U, 55U, 56U, 57U, 63U, 64U, 65U, 128U, 299U}) {
        quell::Sha256 hash;
        for (std::size_t at = 0; at < message.size(); at += piece)
            hash.update(bytes_of(std::string_view(message).substr(at, piece)));
        EXPECT_EQ(quell::hex_of(hash.finish()), whole) << "pieces of " << piece;
    }
}

// Messages whose padding needs a block of its own or not: 55 bytes fit the
// length in their last block, 56 do not.
TEST(Sha256, PaddingEdges) {
    struct Edge {
        std::size_t length;
        const char* digest;
    };
    // sha256sum over that many 'a'.
    const Edge kEdges[] = {
        {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    };
    for (const Edge& e : kEdges) {
        EXPECT_EQ(quell::sha256_hex(bytes_of(std::string(e.length, 'a'))), e.digest) << e.length;
    }
}

TEST(Sha256, FinishStartsAfresh) {
    quell::Sha256 hash;
    hash.update(bytes_of("something else"));
    (void)hash.finish();
    hash.update(bytes_of("abc"));
    EXPECT_EQ(quell::hex_of(hash.finish()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
