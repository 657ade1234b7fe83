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


def plain_text(digits, user, time, allow, access):
    text = ":".join([digits, b64(user.encode()), str(time), "3.0.0", "1", b64(f"{allow},{access}".encode())])
    return text + ":" + b64(hashlib.sha256(text.encode()).digest())


def packet(text, key, hmac_key, salt):
    k, iv = bytes_to_key(key, salt)
    data = text.encode()
    pad = 16 - len(data) % 16
    sealed = b"Salted__" + salt + AES.new(k, AES.MODE_CBC, iv).encrypt(data + bytes([pad]) * pad)
    encoded = b64(sealed)
    assert encoded.startswith("U2FsdGVkX1")
    mac = b64(hmac.new(hmac_key, encoded.encode(), hashlib.sha256).digest())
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

print("# Access request packets (message type 1, version 3.0.0, HMAC-SHA256), made by")
print("# tests/data/spa/make_spa_vectors.py with Python's hashlib and hmac and pycryptodome's AES.")
print("# Keys and Salt are hexadecimal; PlainText and Packet are the ASCII texts.")
for name, digits, user, time, allow, access, ks, hs, salt in cases:
    rk, hk = key(name + "/rijndael", ks), key(name + "/hmac", hs)
    text = plain_text(digits, user, time, allow, access)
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
    print(f"PlainText = {text}")
    print(f"Packet = {packet(text, rk, hk, bytes.fromhex(salt))}")
