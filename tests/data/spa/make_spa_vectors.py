#!/usr/bin/python3
"""Writes spa_packets.txt: access request packets built with Python's hashlib and hmac and
pycryptodome's AES, independently of the client's code. Run: /usr/bin/python3 make_spa_vectors.py > spa_packets.txt"""
import base64
import hashlib
import hmac

from Cryptodome.Cipher import AES  # Debian's python3-pycryptodome


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode().rstrip("=")


def bytes_to_key(password: bytes, salt: bytes):
    """OpenSSL's EVP_BytesToKey with MD5 and one round: 32 key bytes, then 16 IV bytes."""
    out, block = b"", b""
    while len(out) < 48:
        block = hashlib.md5(block + password + salt).digest()
        out += block
    return out[:32], out[32:48]


def message_type(extra):
    """Access, NAT access, local NAT access; each without and with the client's timeout."""
    timeout = "Timeout" in extra
    if "NatAccess" not in extra:
        return "3" if timeout else "1"
    if extra.get("LocalNat") == "yes":
        return "6" if timeout else "5"
    return "4" if timeout else "2"


def plain_text(digits, user, time, allow, access, extra):
    fields = [digits, b64(user.encode()), str(time), "3.0.0", message_type(extra), b64(f"{allow},{access}".encode())]
    if "NatAccess" in extra:
        fields.append(b64(extra["NatAccess"].encode()))
    if "Timeout" in extra:
        fields.append(extra["Timeout"])
    text = ":".join(fields)
    return text + ":" + b64(hashlib.sha256(text.encode()).digest())


def packet(text, key, hmac_key, salt, digest):
    k, iv = bytes_to_key(key, salt)
    data = text.encode()
    pad = 16 - len(data) % 16
    sealed = b"Salted__" + salt + AES.new(k, AES.MODE_CBC, iv).encrypt(data + bytes([pad]) * pad)
    encoded = b64(sealed)
    assert encoded.startswith("U2FsdGVkX1")
    mac = b64(hmac.new(hmac_key, encoded.encode(), getattr(hashlib, digest)).digest())
    return encoded[10:] + mac


def key(seed: str, size: int) -> bytes:
    return (hashlib.sha512(seed.encode()).digest() * 3)[:size]


cases = [
    # name, digits, user, time, allow, access, key size, hmac key size, salt
    ("keygen sizes", "7260534193628170", "alice", 1781640000, "127.0.0.1", "tcp/22", 32, 64, "0011223344556677"),
    ("several ports", "0000000000000001", "root", 1781640123, "192.0.2.10", "tcp/22,udp/53,tcp/8443", 32, 64,
     "a1b2c3d4e5f60718"),
    ("short keys", "9999999999999999", "bob", 1700000000, "0.0.0.0", "udp/1", 16, 32, "ffffffffffffffff"),
    ("longest keys", "1234567890123456", "x" * 40, 2000000000, "10.1.2.3", "tcp/65535", 32, 128, "0000000000000000"),
    ("one byte keys", "5555555555555555", "ünïcode", 1781640001, "203.0.113.200", "tcp/1", 1, 1, "0102030405060708"),
]
# name, digits, user, time, allow, access, key size, hmac key size, salt, the optional fields
more_cases = [
    ("timeout", "1111111111111111", "carol", 1781640002, "198.51.100.7", "tcp/22", 32, 64, "1011121314151617",
     {"Timeout": "45"}),
    ("nat", "2222222222222222", "dave", 1781640003, "198.51.100.8", "tcp/55000", 32, 64, "2021222324252627",
     {"NatAccess": "192.0.2.9,22"}),
    ("nat with timeout", "3333333333333333", "erin", 1781640004, "198.51.100.9", "udp/1194", 32, 64,
     "3031323334353637", {"NatAccess": "192.0.2.10,1194", "Timeout": "65535"}),
    ("local nat", "4444444444444444", "frank", 1781640005, "0.0.0.0", "tcp/2022", 32, 64, "4041424344454647",
     {"NatAccess": "203.0.113.1,22", "LocalNat": "yes"}),
    ("local nat with timeout", "5555555555555556", "grace", 1781640006, "198.51.100.10", "tcp/2022", 32, 64,
     "5051525354555657", {"NatAccess": "203.0.113.1,22", "LocalNat": "yes", "Timeout": "1"}),
    ("hmac sha384", "6666666666666666", "heidi", 1781640007, "127.0.0.1", "tcp/22", 32, 128, "6061626364656667",
     {"HmacDigest": "sha384"}),
    ("hmac sha512 with timeout", "7777777777777777", "ivan", 1781640008, "127.0.0.1", "tcp/22", 32, 128,
     "7071727374757677", {"HmacDigest": "sha512", "Timeout": "300"}),
]
cases = [c + ({},) for c in cases] + more_cases

print("# Access request packets (version 3.0.0), made by tests/data/spa/make_spa_vectors.py with")
print("# Python's hashlib and hmac and pycryptodome's AES. Keys and Salt are hexadecimal; PlainText and")
print("# Packet are the ASCII texts. Timeout, NatAccess, LocalNat and HmacDigest (default sha256) are")
print("# optional.")
for name, digits, user, time, allow, access, ks, hs, salt, extra in cases:
    rk, hk = key(name + "/rijndael", ks), key(name + "/hmac", hs)
    text = plain_text(digits, user, time, allow, access, extra)
    print()
    print(f"# {name}")
    print(f"Digits = {digits}")
    print(f"User = {user}")
    print(f"Time = {time}")
    print(f"Allow = {allow}")
    print(f"Access = {access}")
    print(f"RijndaelKey = {rk.hex().upper()}")
    print(f"HmacKey = {hk.hex().upper()}")
    print(f"Salt = {salt.upper()}")
    for field, value in extra.items():
        print(f"{field} = {value}")
    print(f"PlainText = {text}")
    print(f"Packet = {packet(text, rk, hk, bytes.fromhex(salt), extra.get('HmacDigest', 'sha256'))}")
