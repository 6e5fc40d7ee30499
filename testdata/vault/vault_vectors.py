#!/usr/bin/env python3
"""Known answers of the vault's sealed objects, computed with python3-cryptography.

Prints the vectors as JSON; vectors.json beside this script is its output. The vault tests
compare their own results with that file and, when python3-cryptography is installed, with a
fresh run of this script.
"""
import base64
import hashlib
import json

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

KEY_LABEL = "pdf-velmora/vault/key/v1:"
MANIFEST_LABEL = "pdf-velmora/vault/manifest/v1:"
DOCUMENT_LABEL = "pdf-velmora/vault/document/v1:"

master_key = bytes(range(32))
vault_id = "0123456789abcdef0123456789abcdef"
document_id = "fedcba9876543210fedcba9876543210"
pin = "1234"
salt = bytes(range(0x40, 0x50))
pepper = bytes(range(0x80, 0xA0))
key_nonce = bytes(range(0xA0, 0xAC))
manifest_nonce = bytes(range(0xB0, 0xBC))
document_nonce = bytes(range(0xC0, 0xCC))
manifest_plaintext = b'{"version":1,"vaultId":"' + vault_id.encode() + b'","folders":[],"documents":[]}'
document_plaintext = b"%PDF-1.7\n%vault test document\n"


def seal(key, nonce, plaintext, aad):
    return b"PVV1" + nonce + AESGCM(key).encrypt(nonce, plaintext, aad.encode("utf-8"))


pin_key = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=120000).derive(pin.encode("utf-8") + pepper)
wrapped = seal(pin_key, key_nonce, master_key, KEY_LABEL + vault_id)

print(json.dumps({
    "masterKey": master_key.hex(),
    "vaultId": vault_id,
    "documentId": document_id,
    "pin": pin,
    "salt": base64.b64encode(salt).decode(),
    "pepper": base64.b64encode(pepper).decode(),
    "nonces": [key_nonce.hex(), manifest_nonce.hex(), document_nonce.hex()],
    "pinKey": pin_key.hex(),
    "wrappedKey": base64.b64encode(wrapped).decode(),
    "masterKeyDigest": hashlib.sha256(master_key).hexdigest(),
    "manifestPlaintext": manifest_plaintext.decode(),
    "manifest": seal(master_key, manifest_nonce, manifest_plaintext, MANIFEST_LABEL + vault_id).hex(),
    "documentPlaintext": document_plaintext.hex(),
    "document": seal(master_key, document_nonce, document_plaintext, DOCUMENT_LABEL + vault_id + ":" + document_id).hex(),
}, indent=2))
