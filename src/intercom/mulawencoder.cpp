/*
 * Turns 16-bit linear samples into mu-law bytes, one per sample, through a 256-entry table built
 * at compile time.
 */
#include "mulawencoder.h"

#include <array>

namespace {

constexpr int Bias = 132;
// Clip + Bias is 32767, so magnitude >> 7 stays within the 256 table entries.
constexpr int Clip = 32635;

// Position of the highest set bit of i, 0 for 0 and 1.
constexpr std::array<quint8, 256> makeExponents()
{
    std::array<quint8, 256> table{};
    for (int i = 2; i < 256; ++i) {
        int e = 0;
        while ((i >> (e + 1)) != 0)
            ++e;
        table[i] = quint8(e);
    }
    return table;
}

constexpr std::array<quint8, 256> Exponents = makeExponents();

inline quint8 encode(int sample)
{
    const int sign = sample < 0 ? 0x80 : 0;
    int magnitude = sample < 0 ? (sample < -Clip ? Clip : -sample) : (sample > Clip ? Clip : sample);
    // Sample 1000 becomes 1132: the table gives exponent 3 for 8, the mantissa is 1, and inverting
    // 0x31 gives 0xCE.
    magnitude += Bias;
    const int exponent = Exponents[magnitude >> 7];
    const int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
    return quint8(~(sign | (exponent << 4) | mantissa));
}

} // namespace

quint8 linearToMuLaw(int sample)
{
    return encode(sample);
}

QByteArray encodeMuLawBuffer(const QByteArray& pcm)
{
    // An odd last byte is ignored.
    const int samples = pcm.size() / 2;
    QByteArray out(samples, Qt::Uninitialized);
    const auto* in = reinterpret_cast<const uchar*>(pcm.constData());
    auto* o = reinterpret_cast<uchar*>(out.data());
    for (int k = 0; k < samples; ++k)
        o[k] = encode(qint16(quint16(in[2 * k] | (in[2 * k + 1] << 8))));
    return out;
}
