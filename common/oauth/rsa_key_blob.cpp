#include "common/oauth/rsa_key_blob.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const unsigned char PRIVATE_KEY_BLOB_TYPE = 7;      // PRIVATEKEYBLOB
const size_t HEADER_SIZE = 8 + 12;                  // BLOBHEADER, RSAPUBKEY
const unsigned RSA_KEY_BLOB_MIN_BITS = 512;

// A non-negative number in 32-bit limbs, least significant first, with no
// zero limb at the top (zero is the empty vector).
typedef std::vector<uint32_t> Number;

void Trim(Number* a)
{
    while (!a->empty() && a->back() == 0) a->pop_back();
}

Number FromLittleEndian(const unsigned char* bytes, size_t length)
{
    Number a((length + 3) / 4, 0);
    for (size_t i = 0; i < length; ++i) a[i / 4] |= uint32_t(bytes[i]) << (8 * (i % 4));
    Trim(&a);
    return a;
}

// False when a does not fit in length bytes.
bool ToLittleEndian(const Number& a, unsigned char* bytes, size_t length)
{
    if (a.size() * 4 > length + 3) return false;
    for (size_t i = 0; i < length; ++i) {
        uint32_t limb = i / 4 < a.size() ? a[i / 4] : 0;
        bytes[i] = static_cast<unsigned char>(limb >> (8 * (i % 4)));
    }
    for (size_t i = length; i < a.size() * 4; ++i)
        if ((a[i / 4] >> (8 * (i % 4))) & 0xFF) return false;
    return true;
}

bool IsZero(const Number& a) { return a.empty(); }
bool IsOne(const Number& a) { return a.size() == 1 && a[0] == 1; }
bool IsOdd(const Number& a) { return !a.empty() && (a[0] & 1); }

int Compare(const Number& a, const Number& b)
{
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

void AddTo(Number* a, const Number& b)
{
    if (a->size() < b.size()) a->resize(b.size(), 0);
    uint64_t carry = 0;
    for (size_t i = 0; i < a->size(); ++i) {
        uint64_t sum = uint64_t((*a)[i]) + (i < b.size() ? b[i] : 0) + carry;
        (*a)[i] = uint32_t(sum);
        carry = sum >> 32;
    }
    if (carry) a->push_back(uint32_t(carry));
}

// a -= b, where a >= b.
void SubtractFrom(Number* a, const Number& b)
{
    int64_t borrow = 0;
    for (size_t i = 0; i < a->size(); ++i) {
        int64_t difference = int64_t((*a)[i]) - (i < b.size() ? b[i] : 0) - borrow;
        borrow = difference < 0;
        (*a)[i] = uint32_t(difference + (borrow ? (int64_t(1) << 32) : 0));
    }
    Trim(a);
}

Number Multiply(const Number& a, const Number& b)
{
    Number product(a.size() + b.size(), 0);
    for (size_t i = 0; i < a.size(); ++i) {
        uint64_t carry = 0;
        for (size_t j = 0; j < b.size(); ++j) {
            uint64_t sum = uint64_t(a[i]) * b[j] + product[i + j] + carry;
            product[i + j] = uint32_t(sum);
            carry = sum >> 32;
        }
        product[i + b.size()] = uint32_t(carry);
    }
    Trim(&product);
    return product;
}

void ShiftRightOne(Number* a)
{
    for (size_t i = 0; i < a->size(); ++i)
        (*a)[i] = ((*a)[i] >> 1) | (i + 1 < a->size() ? (*a)[i + 1] << 31 : 0);
    Trim(a);
}

uint32_t RemainderSmall(const Number& a, uint32_t divisor)
{
    uint64_t remainder = 0;
    for (size_t i = a.size(); i-- > 0;) remainder = ((remainder << 32) | a[i]) % divisor;
    return uint32_t(remainder);
}

// a = a * factor + addend.
void MultiplySmallAdd(Number* a, uint32_t factor, uint32_t addend)
{
    uint64_t carry = addend;
    for (size_t i = 0; i < a->size(); ++i) {
        uint64_t sum = uint64_t((*a)[i]) * factor + carry;
        (*a)[i] = uint32_t(sum);
        carry = sum >> 32;
    }
    if (carry) a->push_back(uint32_t(carry));
    Trim(a);
}

// a /= divisor; returns the remainder.
uint32_t DivideSmall(Number* a, uint32_t divisor)
{
    uint64_t remainder = 0;
    for (size_t i = a->size(); i-- > 0;) {
        uint64_t part = (remainder << 32) | (*a)[i];
        (*a)[i] = uint32_t(part / divisor);
        remainder = part % divisor;
    }
    Trim(a);
    return uint32_t(remainder);
}

// a mod m, m > 0, one bit at a time: the numbers here are a few thousand
// bits, taken once per signature.
Number Remainder(const Number& a, const Number& m)
{
    Number r;
    for (size_t bit = a.size() * 32; bit-- > 0;) {
        // r = 2r + bit
        uint32_t carry = (a[bit / 32] >> (bit % 32)) & 1;
        for (size_t i = 0; i < r.size(); ++i) {
            uint32_t next = r[i] >> 31;
            r[i] = (r[i] << 1) | carry;
            carry = next;
        }
        if (carry) r.push_back(carry);
        if (Compare(r, m) >= 0) SubtractFrom(&r, m);
    }
    return r;
}

// x/2 modulo the odd m, for 0 <= x < m.
void HalveModulo(Number* x, const Number& m)
{
    if (IsOdd(*x)) AddTo(x, m);
    ShiftRightOne(x);
}

// x = x - y modulo m, for 0 <= x, y < m.
void SubtractModulo(Number* x, const Number& y, const Number& m)
{
    if (Compare(*x, y) < 0) AddTo(x, m);
    SubtractFrom(x, y);
}

// The inverse of a modulo the odd m > 1 (binary extended Euclid); false
// when a and m share a factor.
bool InverseModulo(const Number& a, const Number& m, Number* inverse)
{
    Number u = Remainder(a, m), v = m, x1(1, 1), x2;
    while (!IsOne(u) && !IsOne(v)) {
        if (IsZero(u) || IsZero(v)) return false;
        while (!IsOdd(u)) {
            ShiftRightOne(&u);
            HalveModulo(&x1, m);
        }
        while (!IsOdd(v)) {
            ShiftRightOne(&v);
            HalveModulo(&x2, m);
        }
        if (Compare(u, v) >= 0) {
            SubtractFrom(&u, v);
            SubtractModulo(&x1, x2, m);
        } else {
            SubtractFrom(&v, u);
            SubtractModulo(&x2, x1, m);
        }
    }
    *inverse = IsOne(u) ? x1 : x2;
    return true;
}

// The inverse of the small odd e modulo m: the k in 1..e-1 with
// k*m + 1 = 0 (mod e) makes (k*m + 1)/e the answer. False when e and m
// share a factor.
bool InverseOfSmallModulo(uint32_t e, const Number& m, Number* inverse)
{
    int64_t r = RemainderSmall(m, e);
    // Extended Euclid on (r, e): s with s*r = 1 (mod e).
    int64_t oldR = r, newR = e, oldS = 1, newS = 0;
    while (newR != 0) {
        int64_t quotient = oldR / newR;
        int64_t t = oldR - quotient * newR;
        oldR = newR;
        newR = t;
        t = oldS - quotient * newS;
        oldS = newS;
        newS = t;
    }
    if (oldR != 1) return false;
    int64_t s = oldS % int64_t(e);
    if (s < 0) s += e;
    uint32_t k = uint32_t((int64_t(e) - s) % int64_t(e));
    *inverse = m;
    MultiplySmallAdd(inverse, k, 1);
    return DivideSmall(inverse, e) == 0;
}

uint32_t ReadDword(const std::string& blob, size_t at)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(blob.data()) + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

int RepairRsaPrivateKeyBlob(std::string* blob)
{
    if (blob->size() < HEADER_SIZE || static_cast<unsigned char>((*blob)[0]) != PRIVATE_KEY_BLOB_TYPE ||
        memcmp(blob->data() + 8, "RSA2", 4) != 0)
        return RSA_KEY_BLOB_MALFORMED;
    uint32_t bits = ReadDword(*blob, 12), e = ReadDword(*blob, 16);
    if (bits < RSA_KEY_BLOB_MIN_BITS || bits > RSA_KEY_BLOB_MAX_BITS || bits % 16 != 0) return RSA_KEY_BLOB_MALFORMED;
    const size_t whole = bits / 8, half = bits / 16;
    if (blob->size() != HEADER_SIZE + 2 * whole + 5 * half) return RSA_KEY_BLOB_MALFORMED;
    if (e < 3 || e % 2 == 0) return RSA_KEY_BLOB_UNUSABLE;

    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(blob->data());
    const size_t atModulus = HEADER_SIZE, atP = atModulus + whole, atQ = atP + half, atDp = atQ + half,
                 atDq = atDp + half, atCoefficient = atDq + half, atD = atCoefficient + half;
    Number n = FromLittleEndian(bytes + atModulus, whole), p = FromLittleEndian(bytes + atP, half),
           q = FromLittleEndian(bytes + atQ, half);
    if (!IsOdd(p) || !IsOdd(q) || IsOne(p) || IsOne(q) || Compare(Multiply(p, q), n) != 0)
        return RSA_KEY_BLOB_MISMATCH;

    Number pLess = p, qLess = q, one(1, 1);
    SubtractFrom(&pLess, one);
    SubtractFrom(&qLess, one);
    Number dp, dq, coefficient, d;
    if (!InverseOfSmallModulo(e, pLess, &dp) || !InverseOfSmallModulo(e, qLess, &dq) ||
        !InverseOfSmallModulo(e, Multiply(pLess, qLess), &d))
        return RSA_KEY_BLOB_UNUSABLE;
    if (!InverseModulo(q, p, &coefficient)) return RSA_KEY_BLOB_MISMATCH;
    // Any d with d*e = 1 modulo p-1 and q-1 signs alike; a sound one is
    // kept (keys are often made modulo lcm(p-1, q-1)), so that a sound blob
    // comes back byte for byte.
    Number given = FromLittleEndian(bytes + atD, whole), givenTimesE = given;
    MultiplySmallAdd(&givenTimesE, e, 0);
    if (IsOne(Remainder(givenTimesE, pLess)) && IsOne(Remainder(givenTimesE, qLess))) d = given;

    std::string repaired = *blob;
    unsigned char* out = reinterpret_cast<unsigned char*>(&repaired[0]);
    if (!ToLittleEndian(dp, out + atDp, half) || !ToLittleEndian(dq, out + atDq, half) ||
        !ToLittleEndian(coefficient, out + atCoefficient, half) || !ToLittleEndian(d, out + atD, whole))
        return RSA_KEY_BLOB_UNUSABLE;
    blob->swap(repaired);
    // The copy held the old private values.
    volatile char* old = &repaired[0];
    for (size_t i = 0; i < repaired.size(); ++i) old[i] = 0;
    return RSA_KEY_BLOB_OK;
}
