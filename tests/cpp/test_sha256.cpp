// SHA-256 against the published vectors and lengths either side of a
// block's padding (computed by another implementation), whole and in
// pieces of every awkward size.
#include "check_runner.h"
#include "core/sha256.h"
#include "harness.h"

#include <string>

namespace {

// One message and its digest in lower-case hex, the form that archives::hex gives.
struct Vector {
    const char* what;
    std::string message;
    const char* digest;
};

// Padding adds at least one byte and an eight-byte length. 55 bytes therefore just fill one block
// (55 + 1 + 8 = 64) while 56 need a second; 119 and 120 are the same edge one block later. The
// empty message must stay first: the reuse check at the end of the test takes its digest from
// vectors[0].
const Vector vectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"896 bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"55 a", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {"56 a", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {"63 a", std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {"64 a", std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {"119 a", std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
    {"120 a", std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
};

std::string inPieces(const std::string& message, size_t piece) {
    dm::Sha256 digest;
    // The last piece is cut to what is left; an empty message makes no update at all.
    for (size_t at = 0; at < message.size(); at += piece) digest.update(message.data() + at, std::min(piece, message.size() - at));
    return archives::hex(digest.finish());
}

TEST(sha256_gives_the_known_digests) {
    for (const Vector& vector : vectors) {
        harness::row(vector.what, [&] {
            EXPECT_EQ(archives::hex(archives::sha256Of(vector.message)), std::string(vector.digest), "whole");
            // Sizes one below, at and one above the 64-byte block leave the hash's buffer filled
            // differently at each update.
            for (size_t piece : {1, 3, 63, 64, 65, 4096}) {
                // Skips runs of too many updates: the million bytes in pieces of 1 or 3 are left
                // out, in pieces of 63 (15873 updates) they run.
                if (vector.message.size() / piece > 100000) continue;
                EXPECT_EQ(inPieces(vector.message, piece), std::string(vector.digest), "pieces of " + std::to_string(piece));
            }
        });
    }
    // One hash, used again after its digest, starts afresh.
    dm::Sha256 digest;
    digest.update("abc", 3);
    digest.finish();
    // No bytes came after the first finish, so this must be the digest of the empty message.
    EXPECT_EQ(archives::hex(digest.finish()), std::string(vectors[0].digest), "after a digest");
}

}  // namespace
