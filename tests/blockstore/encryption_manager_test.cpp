/*
 * Drives EncryptionManager through its parameter check, encryption and decryption, with
 * known-answer vectors, padding sizes and the error codes of each refusal. The Encrypt and Decrypt
 * helpers wrap one call each, hand back either the code or the output bytes, and check that a
 * failed call reset its outputs. kKinds pairs each cipher type with the key and IV lengths it
 * accepts, and the tests pick entries by index. Each call builds a fresh EncryptionManager, so no
 * state carries between cases.
 */
#include "encryption_manager.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Key bytes 00 01 02 ... 37; each kind takes as many as it needs.
const QByteArray kKey = [] {
    QByteArray key;
    for (int i = 0; i < 56; ++i)
        key.append(static_cast<char>(i));
    return key;
}();
const QByteArray kIv16 = QByteArray::fromHex("f0e1d2c3b4a5968778695a4b3c2d1e0f");
const QByteArray kIv8 = QByteArray::fromHex("a1b2c3d4e5f60718");

// The pointer aims into the array's own storage, so it is valid only while that QByteArray lives
// and stays unmodified.
const unsigned char *Bytes(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

struct Kind {
    int cipherType;
    int keyLength;
    // A reference, not a copy: it binds to kIv16 or kIv8, which are defined above kKinds in this
    // file and so are built before it.
    const QByteArray &iv;
};

// Tests pick entries by index: 0 and 2 take 16-byte IVs, 3 and 5 take 8-byte IVs. Type -1 passes
// the checks with a 56-byte key and an 8-byte IV, like types 5 and 6.
const std::vector<Kind> kKinds = {
    {0, 16, kIv16}, {1, 24, kIv16}, {2, 32, kIv16}, {3, 16, kIv8},
    {4, 32, kIv8},  {5, 56, kIv8},  {6, 56, kIv8},  {-1, 56, kIv8},
};

// The output bytes of a call that returned 0, else its code.
struct Result {
    int code;
    QByteArray bytes;
};

Result Encrypt(const QByteArray &plain, const Kind &kind, const QByteArray &key = kKey)
{
    // A non-null junk pointer and a length of -1, so the checks below can see that a refused call
    // itself reset them to nullptr and 0.
    unsigned char *out = reinterpret_cast<unsigned char *>(1);
    int outLength = -1;
    const int code = EncryptionManager().Encrypt(Bytes(plain), int(plain.size()), &out, &outLength,
                                                 kind.cipherType, Bytes(key), kind.keyLength,
                                                 Bytes(kind.iv), int(kind.iv.size()));
    // Frees the buffer with delete[] whatever the code, so the test relies on Encrypt allocating
    // it with new[] and handing it to the caller.
    const std::unique_ptr<unsigned char[]> owned(out);
    if (code != 0) {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(outLength, 0);
        return {code, {}};
    }
    return {0, QByteArray(reinterpret_cast<const char *>(out), outLength)};
}

Result Decrypt(const QByteArray &cipherText, const Kind &kind, const QByteArray &key = kKey)
{
    std::vector<unsigned char> out(size_t(cipherText.size()) + 1, 0xee);
    // Goes in as the capacity, the ciphertext size, and comes back as the plain text length; a
    // capacity one byte short is refused with -262 further down.
    int outLength = int(cipherText.size());
    const int code = EncryptionManager().Decrypt(Bytes(cipherText), int(cipherText.size()),
                                                 out.data(), &outLength, kind.cipherType,
                                                 Bytes(key), kind.keyLength, Bytes(kind.iv),
                                                 int(kind.iv.size()));
    if (code != 0) {
        EXPECT_EQ(outLength, 0);
        return {code, {}};
    }
    return {0, QByteArray(reinterpret_cast<const char *>(out.data()), outLength)};
}

TEST(EncryptionManager, CheckParamsReportsTheFirstFaultInItsOrder)
{
    const unsigned char data[1] = {'x'};
    const unsigned char *key = Bytes(kKey);
    const unsigned char *iv = Bytes(kIv16);
    struct Case {
        const char *what;
        const unsigned char *data;
        int length;
        int kind;
        const unsigned char *key;
        int keyLength;
        const unsigned char *iv;
        int ivLength;
        int code;
    };
    // Each case breaks the check of interest while later parameters may also be bad, so the codes
    // prove the order: kind 255 (-254), data and length (-255), null key (-256), null IV (-261),
    // key length (-257), IV length (-258). The last case passes every check and returns 0.
    const std::vector<Case> cases = {
        {"kind 255 before everything", nullptr, 0, 255, nullptr, 0, nullptr, 0, -254},
        {"no data", nullptr, 1, 0, nullptr, 0, nullptr, 0, -255},
        {"zero length", data, 0, 0, nullptr, 0, nullptr, 0, -255},
        {"negative length", data, -5, 0, key, 16, iv, 16, -255},
        {"no key before no IV", data, 1, 0, nullptr, 3, nullptr, 3, -256},
        {"no IV before key length", data, 1, 0, key, 3, nullptr, 3, -261},
        {"key length before IV length", data, 1, 0, key, 15, iv, 15, -257},
        {"IV length", data, 1, 0, key, 16, iv, 8, -258},
        {"all good", data, 1, 0, key, 16, iv, 16, 0},
    };
    const EncryptionManager manager;
    for (const Case &c : cases)
        EXPECT_EQ(manager.CheckParams(c.data, c.length, c.kind, c.key, c.keyLength, c.iv,
                                      c.ivLength),
                  c.code)
            << c.what;
}

TEST(EncryptionManager, EachKindTakesExactlyItsKeyAndIvLengths)
{
    const unsigned char data[1] = {'x'};
    const EncryptionManager manager;
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(kind.cipherType);
        const int ivLength = int(kind.iv.size());
        EXPECT_EQ(manager.CheckParams(data, 1, kind.cipherType, Bytes(kKey), kind.keyLength,
                                      Bytes(kind.iv), ivLength),
                  0);
        // For each kind, a key length or IV length one short or one long fails with its own code
        // while the other stays exact; for kind 0, key lengths 15 and 17 give -257 and IV lengths
        // 15 and 17 give -258.
        for (int delta : {-1, 1}) {
            EXPECT_EQ(manager.CheckParams(data, 1, kind.cipherType, Bytes(kKey),
                                          kind.keyLength + delta, Bytes(kind.iv), ivLength),
                      -257);
            EXPECT_EQ(manager.CheckParams(data, 1, kind.cipherType, Bytes(kKey), kind.keyLength,
                                          Bytes(kind.iv), ivLength + delta),
                      -258);
        }
    }
}

// Plain text "kiv guiding file, release 42" (28 bytes), key 000102..., IVs kIv16 / kIv8.
// AES and 16-byte Blowfish:
//   printf %s "$P" | openssl enc -aes-128-cbc -K 000102030405060708090a0b0c0d0e0f
//       -iv f0e1d2c3b4a5968778695a4b3c2d1e0f -nosalt | xxd -p     (likewise -aes-192/256-cbc)
//   printf %s "$P" | openssl enc -bf-cbc -provider legacy -provider default
//       -K 000102030405060708090a0b0c0d0e0f -iv a1b2c3d4e5f60718 -nosalt | xxd -p
// openssl enc pads with PKCS #7 by default (no -nopad). For Blowfish it cuts -K to 16 bytes
// ("hex string is too long, ignoring excess"), so the 32- and 56-byte vectors were computed with
// nettle's blowfish_set_key + cbc_encrypt over the PKCS #7 padded text, and agree with Python
// cryptography's Blowfish-CBC; both also reproduce the 16-byte vector above.
TEST(EncryptionManager, KnownAnswerVectors)
{
    // 28 bytes, so PKCS #7 adds 4 for both 16- and 8-byte blocks, and every vector is 32 bytes, or
    // 64 hex digits.
    const QByteArray plain("kiv guiding file, release 42");
    struct Case {
        Kind kind;
        const char *cipherHex;
    };
    const std::vector<Case> cases = {
        {{0, 16, kIv16}, "754e2656f3c4685667e66f1df6c623c5e896059b0bbbdff529102bd441b85f75"},
        {{1, 24, kIv16}, "2b3d0f9b656fdc03a2b1b975da514270322b23c932af48a8af285bdeb5cdd83a"},
        {{2, 32, kIv16}, "625655d7182dcae29a13db89f47032b21c28ff6dd10a250ef3cc7a017d352ace"},
        {{3, 16, kIv8}, "175bc3a4cd5a6011bc497826b3bcbe029531210e7d777c67accdf4f12cb09066"},
        {{4, 32, kIv8}, "5de8ab97404f45977e0d3df0c3ebf0d4834094b5ee4bef1ae4d704bfbbf3459f"},
        {{5, 56, kIv8}, "5a281167c99178a5db55dd8742ba8ac6e7bb8614e950024e8857f14fcd6723fa"},
        {{77, 56, kIv8}, "5a281167c99178a5db55dd8742ba8ac6e7bb8614e950024e8857f14fcd6723fa"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind.cipherType);
        const Result sealed = Encrypt(plain, c.kind);
        ASSERT_EQ(sealed.code, 0);
        EXPECT_EQ(sealed.bytes.toHex().toStdString(), c.cipherHex);
        const Result opened = Decrypt(QByteArray::fromHex(c.cipherHex), c.kind);
        ASSERT_EQ(opened.code, 0);
        EXPECT_EQ(opened.bytes.toStdString(), plain.toStdString());
    }
}

TEST(EncryptionManager, PaddingAlwaysAddsUpToOneFullBlock)
{
    struct Case {
        Kind kind;
        int plainLength;
        int cipherLength;
    };
    // The block size is the IV length: 16 for kinds 0 and 2, 8 for kinds 3 and 5. Padding adds 1
    // to a full block, so 15 bytes become 16 but 16 become 32, and with 8-byte blocks 7 become 8
    // and 8 become 16.
    const std::vector<Case> cases = {
        {kKinds[0], 1, 16},  {kKinds[0], 15, 16}, {kKinds[0], 16, 32}, {kKinds[0], 17, 32},
        {kKinds[2], 32, 48}, {kKinds[3], 7, 8},   {kKinds[3], 8, 16},  {kKinds[5], 9, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind.cipherType << ", " << c.plainLength);
        const QByteArray plain(c.plainLength, 'p');
        const Result sealed = Encrypt(plain, c.kind);
        ASSERT_EQ(sealed.code, 0);
        EXPECT_EQ(sealed.bytes.size(), c.cipherLength);
        const Result opened = Decrypt(sealed.bytes, c.kind);
        ASSERT_EQ(opened.code, 0);
        EXPECT_EQ(opened.bytes.toStdString(), plain.toStdString());
    }
}

TEST(EncryptionManager, EncryptRefusalsLeaveNoOutput)
{
    const Result noCipher = Encrypt("x", {255, 16, kIv16});
    EXPECT_EQ(noCipher.code, -254);
    EXPECT_EQ(Encrypt(QByteArray(), kKinds[0]).code, -255);

    unsigned char *out = nullptr;
    // outLength is null, so the manager has nowhere to report a size; it refuses with -260 and
    // leaves out null.
    EXPECT_EQ(EncryptionManager().Encrypt(Bytes(kKey), 1, &out, nullptr, 0, Bytes(kKey), 16,
                                          Bytes(kIv16), 16),
              -260);
    EXPECT_EQ(out, nullptr);
}

TEST(EncryptionManager, DecryptFailuresGiveTheirCodeAndNoPlainText)
{
    const QByteArray plain("release 42 of the guiding file");
    // One kind of each block size, plus the 56-byte key kind. The 30-byte plain text pads to 32
    // bytes with both 16- and 8-byte blocks.
    for (const Kind &kind : {kKinds[0], kKinds[3], kKinds[5]}) {
        SCOPED_TRACE(kind.cipherType);
        const Result sealed = Encrypt(plain, kind);
        ASSERT_EQ(sealed.code, 0);

        QByteArray otherKey = kKey;
        // Changes only the first key byte, which every kind uses, so each kind decrypts with a
        // different key and the test expects -264.
        otherKey[0] = char(otherKey[0] ^ 0x5a);
        EXPECT_EQ(Decrypt(sealed.bytes, kind, otherKey).code, -264) << "wrong key";
        EXPECT_EQ(Decrypt(sealed.bytes.left(sealed.bytes.size() - 1), kind).code, -264)
            << "not a whole number of blocks";
        const int blockSize = int(kind.iv.size());
        // Dropping a whole block keeps the length a multiple of the block size, so the failure has
        // to come from the last remaining block not ending in valid padding.
        EXPECT_EQ(Decrypt(sealed.bytes.left(sealed.bytes.size() - blockSize), kind).code, -264)
            << "a block short: the last block is text, not padding";
    }

    const EncryptionManager manager;
    const Result sealed = Encrypt(plain, kKinds[0]);
    const int length = int(sealed.bytes.size());
    // The buffer is big enough for the plain text, so each -262 below comes only from the null
    // output pointer, the null length pointer, or a capacity (length - 1) smaller than the
    // ciphertext.
    std::vector<unsigned char> out(size_t(length) + 1);
    int outLength = length;
    EXPECT_EQ(manager.Decrypt(Bytes(sealed.bytes), length, nullptr, &outLength, 0, Bytes(kKey),
                              16, Bytes(kIv16), 16),
              -262);
    EXPECT_EQ(manager.Decrypt(Bytes(sealed.bytes), length, out.data(), nullptr, 0, Bytes(kKey),
                              16, Bytes(kIv16), 16),
              -262);
    outLength = length - 1;
    EXPECT_EQ(manager.Decrypt(Bytes(sealed.bytes), length, out.data(), &outLength, 0,
                              Bytes(kKey), 16, Bytes(kIv16), 16),
              -262);
}

} // namespace
