"""Signed manifests: ECDSA P-256 over SHA-256 of manifest.json's exact bytes,
the raw 64-byte r||s in base64 in manifest.json.sig (python3-cryptography)."""

from __future__ import annotations

import base64
import getpass
import hashlib
import os
import re
from pathlib import Path
from typing import Any

from .common import KEY_FILE, SIGNATURE_SUFFIX, ReleaseError, write_atomic


def _crypto() -> Any:
    try:
        from cryptography import exceptions
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric import ec, utils
    except ImportError:
        raise ReleaseError("signing needs python3-cryptography (apt-get install python3-cryptography)")

    class Crypto:
        InvalidSignature = exceptions.InvalidSignature

    Crypto.hashes, Crypto.serialization, Crypto.ec, Crypto.utils = hashes, serialization, ec, utils
    return Crypto


def public_key_text(public_key: Any) -> str:
    """The build setting's form: base64 of the 65-byte uncompressed point."""
    c = _crypto()
    point = public_key.public_bytes(c.serialization.Encoding.X962, c.serialization.PublicFormat.UncompressedPoint)
    return base64.b64encode(point).decode("ascii")


def fingerprint(public_key: Any) -> str:
    """A key's short name: the first 16 hex digits of the SHA-256 of its build setting text."""
    return hashlib.sha256(public_key_text(public_key).encode("ascii")).hexdigest()[:16]


def key_name(public_key: Any) -> str:
    return "%s (fingerprint %s)" % (public_key_text(public_key), fingerprint(public_key))


def generate_key(out_dir: Path) -> tuple[Path, str]:
    """Writes a new private key (PEM, 0600) into out_dir; returns its path and the public key text."""
    c = _crypto()
    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    path = out_dir / KEY_FILE
    key = c.ec.generate_private_key(c.ec.SECP256R1())
    pem = key.private_bytes(c.serialization.Encoding.PEM, c.serialization.PrivateFormat.PKCS8,
                            c.serialization.NoEncryption())
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    except FileExistsError:
        raise ReleaseError("a key already exists, not replaced: %s" % path)
    with os.fdopen(fd, "wb") as f:
        f.write(pem)
    os.chmod(path, 0o600)  # whatever the umask
    return path, public_key_text(key.public_key())


def load_signing_key(path: Path) -> Any:
    """The P-256 private key of a PEM file; asks for the passphrase of an encrypted one."""
    c = _crypto()
    try:
        pem = Path(path).read_bytes()
    except OSError as e:
        raise ReleaseError("cannot read the signing key: %s" % e)
    try:
        try:
            key = c.serialization.load_pem_private_key(pem, password=None)
        except TypeError:  # encrypted
            try:
                passphrase = getpass.getpass("passphrase for %s: " % path)
            except EOFError:
                raise ReleaseError("the signing key %s is encrypted and no passphrase came (the tool asks on the "
                                   "terminal, else reads a line from its input)" % path)
            key = c.serialization.load_pem_private_key(pem, password=passphrase.encode())
    except (ValueError, TypeError) as e:
        raise ReleaseError("not a usable private key: %s: %s" % (path, e))
    if not isinstance(key, c.ec.EllipticCurvePrivateKey) or not isinstance(key.curve, c.ec.SECP256R1):
        raise ReleaseError("the signing key must be an ECDSA P-256 key: %s" % path)
    return key


def public_key_from_text(text: str) -> Any:
    """The public key of the build setting's form (base64 of the 65-byte point)."""
    c = _crypto()
    try:
        point = base64.b64decode(text.strip(), validate=True)
        return c.ec.EllipticCurvePublicKey.from_encoded_point(c.ec.SECP256R1(), point)
    except (ValueError, TypeError):
        raise ReleaseError("not a public key (base64 of a 65-byte P-256 point, as keygen prints it): %r" % text)


def signature_text(key: Any, data: bytes) -> str:
    c = _crypto()
    r, s = c.utils.decode_dss_signature(key.sign(data, c.ec.ECDSA(c.hashes.SHA256())))
    return base64.b64encode(r.to_bytes(32, "big") + s.to_bytes(32, "big")).decode("ascii")


def signature_valid(public_key: Any, data: bytes, text: str) -> bool:
    """Whether a signature file's text signs data, as the updater checks it."""
    c = _crypto()
    try:
        raw = base64.b64decode(text.strip(), validate=True)
    except ValueError:
        return False
    if len(raw) != 64:
        return False
    der = c.utils.encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big"))
    try:
        public_key.verify(der, data, c.ec.ECDSA(c.hashes.SHA256()))
    except c.InvalidSignature:
        return False
    return True


def sign_manifest(manifest_path: Path, key: Any) -> Path:
    """Writes <manifest>.sig for the file's exact bytes and checks it against the
    key's public half, reading both files back; returns the signature's path."""
    manifest_path = Path(manifest_path)
    data = manifest_path.read_bytes()
    sig_path = manifest_path.with_name(manifest_path.name + SIGNATURE_SUFFIX)
    write_atomic(sig_path, (signature_text(key, data) + "\n").encode("ascii"))
    if not signature_valid(key.public_key(), manifest_path.read_bytes(),
                           sig_path.read_bytes().decode("ascii", "replace")):
        sig_path.unlink()
        raise ReleaseError("the signature written does not verify; removed %s" % sig_path)
    return sig_path


def keys_in_program(path: Path) -> list[str]:
    """The update signing keys a built updater carries: the build setting is
    kept in the program as its base64 text."""
    c = _crypto()
    data = Path(path).read_bytes()
    found: list[str] = []
    for m in re.finditer(rb"B[A-Za-z0-9+/]{86}=", data):
        text = m.group().decode("ascii")
        try:
            c.ec.EllipticCurvePublicKey.from_encoded_point(c.ec.SECP256R1(), base64.b64decode(text))
        except ValueError:
            continue
        if text not in found:
            found.append(text)
    return found
