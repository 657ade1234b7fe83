#!/usr/bin/python3
"""Writes and reads profile files (.klf) independently of the client's code: HAVAL-256/5 written
here from the published algorithm (with the profile key's padding byte 0x80), pycryptodome's
Blowfish in CFB mode with 8-bit segments, and Python's base64 and hashlib.

  /usr/bin/python3 make_golden_klf.py write        writes golden.klf and golden.txt beside this script
  /usr/bin/python3 make_golden_klf.py read FILE    reads the password from standard input (UTF-8, one
                                                   line), prints the file's entries as UTF-8, one a
                                                   line; exit 1 when the check value does not match
  /usr/bin/python3 make_golden_klf.py selftest     checks the HAVAL code against the published values
"""
import base64
import hashlib
import os
import sys

from Cryptodome.Cipher import Blowfish  # Debian's python3-pycryptodome

MASK = 0xFFFFFFFF


def pi_words(count):
    """The first count 32-bit words of the fractional part of pi (Machin's formula)."""
    bits = 32 * count + 64

    def arctan_inverse(x):
        one = 1 << bits
        term = one // x
        total, n, sign = term, 1, 1
        while term:
            term //= x * x
            n += 2
            sign = -sign
            total += sign * (term // n)
        return total

    pi = 16 * arctan_inverse(5) - 4 * arctan_inverse(239)
    fraction = (pi - (3 << bits)) >> 64
    return [(fraction >> (32 * (count - 1 - i))) & MASK for i in range(count)]


PI = pi_words(8 + 4 * 32)
INITIAL = PI[:8]
CONSTANTS = [PI[8 + 32 * p: 8 + 32 * (p + 1)] for p in range(4)]  # passes 2 to 5

ORDERS = [
    list(range(32)),
    [5, 14, 26, 18, 11, 28, 7, 16, 0, 23, 20, 22, 1, 10, 4, 8, 30, 3, 21, 9, 17, 24, 29, 6, 19, 12, 15, 13, 2, 25,
     31, 27],
    [19, 9, 4, 20, 28, 17, 8, 22, 29, 14, 25, 12, 24, 30, 16, 26, 31, 15, 7, 3, 1, 0, 18, 27, 13, 6, 21, 10, 23, 11,
     5, 2],
    [24, 4, 0, 14, 2, 7, 28, 23, 26, 6, 30, 20, 18, 25, 19, 3, 22, 11, 31, 21, 8, 27, 12, 9, 1, 29, 5, 15, 17, 10,
     16, 13],
    [27, 3, 21, 26, 17, 11, 20, 29, 19, 0, 12, 7, 13, 8, 31, 10, 5, 9, 14, 30, 18, 6, 28, 24, 2, 23, 16, 22, 4, 1,
     25, 15],
]
assert all(sorted(order) == list(range(32)) for order in ORDERS)


def f1(x6, x5, x4, x3, x2, x1, x0):
    return x1 & (x0 ^ x4) ^ x2 & x5 ^ x3 & x6 ^ x0


def f2(x6, x5, x4, x3, x2, x1, x0):
    return x2 & (x1 & ~x3 ^ x4 & x5 ^ x6 ^ x0) ^ x4 & (x1 ^ x5) ^ x3 & x5 ^ x0


def f3(x6, x5, x4, x3, x2, x1, x0):
    return x3 & (x1 & x2 ^ x6 ^ x0) ^ x1 & x4 ^ x2 & x5 ^ x0


def f4(x6, x5, x4, x3, x2, x1, x0):
    return x4 & (x5 & ~x2 ^ x3 & ~x6 ^ x1 ^ x6 ^ x0) ^ x3 & (x1 & x2 ^ x5 ^ x6) ^ x2 & x6 ^ x0


def f5(x6, x5, x4, x3, x2, x1, x0):
    return x0 & (x1 & x2 & x3 ^ ~x5) ^ x1 & x4 ^ x2 & x5 ^ x3 & x6


# The word permutations for 5 passes: each pass's function takes (x6, ..., x0) in this order.
def phi(p, x6, x5, x4, x3, x2, x1, x0):
    if p == 0:
        return f1(x3, x4, x1, x0, x5, x2, x6)
    if p == 1:
        return f2(x6, x2, x1, x0, x3, x4, x5)
    if p == 2:
        return f3(x2, x6, x0, x4, x3, x1, x5)
    if p == 3:
        return f4(x1, x5, x3, x2, x0, x4, x6)
    return f5(x2, x5, x0, x6, x4, x3, x1)


def rotr(x, n):
    return ((x >> n) | (x << (32 - n))) & MASK


def compress(state, block):
    w = [int.from_bytes(block[4 * i: 4 * i + 4], "little") for i in range(32)]
    t = list(state)
    for p in range(5):
        for i in range(32):
            x = [t[(j - i) % 8] for j in range(8)]  # x[j] is x_j of this step
            temp = phi(p, x[6], x[5], x[4], x[3], x[2], x[1], x[0]) & MASK
            value = rotr(temp, 7) + rotr(x[7], 11) + w[ORDERS[p][i]]
            if p > 0:
                value += CONSTANTS[p - 1][i]
            t[(7 - i) % 8] = value & MASK
    return [(a + b) & MASK for a, b in zip(state, t)]


def haval256_5(message, padding_byte):
    state = list(INITIAL)
    data = bytes(message) + bytes([padding_byte])
    while len(data) % 128 != 118:
        data += b"\0"
    data += bytes([0x29, 0x40]) + (8 * len(message)).to_bytes(8, "little")
    for offset in range(0, len(data), 128):
        state = compress(state, data[offset: offset + 128])
    return b"".join(word.to_bytes(4, "little") for word in state)


def utf16(text):
    return text.encode("utf-16-le", "surrogatepass")


def check_value(text):
    """MD5 over one byte per UTF-16 code unit: the unit if below 0x80, else '?'."""
    units = utf16(text)
    ascii_bytes = bytes(
        units[i] if units[i + 1] == 0 and units[i] < 0x80 else 0x3F for i in range(0, len(units), 2))
    return hashlib.md5(ascii_bytes).hexdigest()


def cipher(password):
    key = haval256_5(utf16(password), 0x80)
    iv = Blowfish.new(key, Blowfish.MODE_ECB).encrypt(bytes(8))
    return Blowfish.new(key, Blowfish.MODE_CFB, iv=iv, segment_size=8)


def profile_file(entries, password):
    text = "".join(entry + "\r\n" for entry in entries)
    line = base64.b64encode(cipher(password).encrypt(utf16(text))).decode("ascii")
    return (check_value(text) + "\r\n" + line + "\r\n").encode("ascii")


def read_profile_file(content, password):
    """The entries of a profile file as this client's save writes it, or None when the password
    (or the file) does not match its check value."""
    lines = content.split(b"\r\n")
    if len(lines) != 3 or lines[2] != b"" or len(lines[0]) != 32:
        return None
    plain = cipher(password).decrypt(base64.b64decode(lines[1], validate=True))
    text = plain.decode("utf-16-le", "surrogatepass")
    entries = text.split("\r\n")
    if entries[-1] != "":
        return None
    entries.pop()
    if check_value("".join(entry + "\r\n" for entry in entries)) != lines[0].decode("ascii"):
        return None
    return entries


PASSWORD = "Pässwörd €5 \U0001F511"
ENTRIES = [
    "home;127.0.0.1;PKT1T2T3",
    "office;gate.example;PKT7000U7001D200T7002",
    "semicolons;10.0.0.1;PK;T22;U53",
    "café;hôte.example;PKU9000",
    "東京;192.0.2.7;PKT65535",
    "key \U0001F511;::1;PKT1U2",
    "fwknop;127.0.0.1;SP A:tcp/22 K:a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5 H:aG1hYw==",
    ";;",
]


def selftest():
    published = {
        b"": "be417bb4dd5cfb76c7126f4f8eeb1553a449039307b1a3cd451dbfdc0fbbe330",
        b"a": "de8fd5ee72a5e4265af0a756f4e1a1f65c9b2b2f47cf17ecf0d1b88679a3e22f",
        b"HAVAL": "153d2c81cd3c24249ab7cd476934287af845af37f53f51f5c7e2be99ba28443f",
        b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789":
            "b45cb6e62f2b1320e4f8f1b0b273d45add47c321fd23999dcf403ac37636d963",
    }
    for message, digest in published.items():
        assert haval256_5(message, 0x01).hex() == digest, message
    return True


def main(argv):
    if len(argv) == 2 and argv[1] == "selftest":
        print("ok" if selftest() else "failed")
        return 0
    if len(argv) == 2 and argv[1] == "write":
        selftest()
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(here, "golden.klf"), "wb") as out:
            out.write(profile_file(ENTRIES, PASSWORD))
        with open(os.path.join(here, "golden.txt"), "w", encoding="utf-8", newline="\n") as out:
            out.write("# golden.klf, written by make_golden_klf.py (HAVAL-256/5 of its own, pycryptodome's\n"
                      "# Blowfish, Python's base64 and hashlib): its password, then its entries in order.\n"
                      "# UTF-8, one a line.\n")
            out.write("Password = " + PASSWORD + "\n")
            for entry in ENTRIES:
                out.write("Entry = " + entry + "\n")
        return 0
    if len(argv) == 3 and argv[1] == "read":
        password = sys.stdin.buffer.read().decode("utf-8").rstrip("\n")
        with open(argv[2], "rb") as f:
            entries = read_profile_file(f.read(), password)
        if entries is None:
            print("the check value does not match", file=sys.stderr)
            return 1
        sys.stdout.buffer.write("".join(entry + "\n" for entry in entries).encode("utf-8", "surrogatepass"))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
