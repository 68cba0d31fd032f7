#include "protocol/OVN_UsbFraming.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

std::size_t UsbDecodedLength(std::uint8_t length) { return length <= 3 ? length + 256u : length; }

std::size_t UsbFrameLength(std::uint8_t escapes, std::uint8_t length)
{
    return escapes + 1u + UsbDecodedLength(length);
}

namespace {

std::uint64_t Load8(const char* p)
{
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The top bit of each byte of v from $BC to $BF (escape, end and illegal
// bytes); each byte is looked at alone.
std::uint64_t SpecialBytes(std::uint64_t v)
{
    const std::uint64_t x = (v & 0xFCFCFCFCFCFCFCFCULL) ^ 0xBCBCBCBCBCBCBCBCULL;
    const std::uint64_t y = (x & 0x7F7F7F7F7F7F7F7FULL) + 0x7F7F7F7F7F7F7F7FULL;
    return ~(y | x | 0x7F7F7F7F7F7F7F7FULL);
}

// The sum of the eight bytes of v, modulo 256.
std::uint8_t ByteSum(std::uint64_t v)
{
    const std::uint64_t pairs = (v & 0x00FF00FF00FF00FFULL) + (v >> 8 & 0x00FF00FF00FF00FFULL);
    return static_cast<std::uint8_t>(pairs * 0x0001000100010001ULL >> 48);
}

#if defined(__SSE2__)
// From CFrontMask + 16 - k: a mask that keeps the first k of sixteen bytes.
constexpr std::array<char, 32> CFrontMask = [] {
    std::array<char, 32> m{};
    for (std::size_t k = 0; k < 16; ++k)
        m[k] = static_cast<char>(0xFF);
    return m;
}();
#endif

} // namespace

TUsbFrameDecode DecodeUsbFrame(std::string_view bytes)
{
    TUsbFrameDecode d;
    DecodeUsbFrame(bytes, d);
    return d;
}

void DecodeUsbFrame(std::string_view bytes, TUsbFrameDecode& d)
{
    d.Status = ufsNeedMore;
    d.Consumed = 0;
    d.Report.clear();
    d.Sum = 0;
    d.Claimed = 0;
    if (bytes.size() < 2) {
        d.Decoded.clear();
        d.Consumed = 2;
        return;
    }
    const auto length = static_cast<std::uint8_t>(bytes[1]);
    const std::size_t n = UsbFrameLength(static_cast<std::uint8_t>(bytes[0]), length);
    if (bytes.size() < n) {
        d.Decoded.clear();
        d.Consumed = n;
        return;
    }
    // The length byte counts as received; the 256 correction is not summed.
    std::uint8_t sum = length;
    int addend = 0;
    // Written through a pointer into room for every byte, cut to what was
    // decoded on each way out. Room kept from an earlier frame is written
    // over, not cleared first.
    if (d.Decoded.size() < n - 2)
        d.Decoded.resize(n - 2);
    char* const decoded = d.Decoded.data();
    std::size_t w = 0;
    std::size_t c = 2;
    for (std::size_t i = 2; i < n; ++i) {
        // Plain bytes before the checksum byte are taken several at a time, as
        // they stand, up to the next escape, end or illegal byte; the plain
        // ones in front of that byte go with the same block. A block written
        // whole stays inside the room: the decoded bytes lag at least two
        // behind the read ones.
        bool stopped = false;
#if defined(__SSE2__)
        // Sixteen at a time first, in vector lanes.
        while (addend == 0 && i + 16 < n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(decoded + w), v);
            const __m128i top = _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xFC)));
            const auto special = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(top, _mm_set1_epi8(static_cast<char>(CUsbEscape)))));
            const unsigned plain = special == 0 ? 16 : static_cast<unsigned>(std::countr_zero(special));
            const __m128i front = _mm_and_si128(
                v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(CFrontMask.data() + 16 - plain)));
            const __m128i sums = _mm_sad_epu8(front, _mm_setzero_si128());
            sum = static_cast<std::uint8_t>(sum + _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
            w += plain;
            c += plain;
            i += plain;
            if (special != 0) {
                stopped = true;
                break;
            }
        }
#endif
        if (addend == 0 && !stopped) {
            while (i + 8 < n) {
                const std::uint64_t v = Load8(bytes.data() + i);
                std::memcpy(decoded + w, &v, 8);
                const std::uint64_t special = SpecialBytes(v);
                if (special != 0) {
                    const int plain = std::countr_zero(special) / 8;
                    const std::uint64_t front = plain == 0 ? 0 : v & (~std::uint64_t{0} >> (64 - 8 * plain));
                    sum = static_cast<std::uint8_t>(sum + ByteSum(front));
                    w += static_cast<std::size_t>(plain);
                    c += static_cast<std::size_t>(plain);
                    i += static_cast<std::size_t>(plain);
                    break;
                }
                sum = static_cast<std::uint8_t>(sum + ByteSum(v));
                w += 8;
                c += 8;
                i += 8;
            }
        }
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        ++c;
        if (b == CUsbEscape) {
            addend = -4;
            continue;
        }
        if (IsUsbEndByte(b) || b == CUsbIllegal) {
            d.Decoded.resize(w);
            d.Status = b == CUsbIllegal ? ufsIllegal : ufsEndByte;
            d.Consumed = c;
            return;
        }
        const auto out = static_cast<std::uint8_t>(b + addend);
        addend = 0;
        decoded[w++] = static_cast<char>(out);
        sum = static_cast<std::uint8_t>(sum + out);
        if (i + 1 < n)
            continue;
        d.Decoded.resize(w);
        // A report whose header has bit 7 set keeps that bit out of the checksum.
        if ((static_cast<std::uint8_t>(d.Decoded[0]) & 0x80) != 0)
            sum &= 0x7F;
        d.Sum = sum;
        d.Claimed = out;
        d.Consumed = c;
        if (sum != 0) {
            d.Status = ufsChecksum;
            return;
        }
        d.Status = ufsFrame;
        d.Report.assign(d.Decoded, 0, d.Decoded.size() - 1);
        return;
    }
    d.Decoded.resize(w);
    // The body ended in an escape byte, so no checksum byte followed.
    d.Status = ufsChecksum;
    d.Sum = sum;
    d.Consumed = c;
}
