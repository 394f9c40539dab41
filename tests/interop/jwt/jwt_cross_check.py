#!/usr/bin/env python3
"""An independent HS256 token implementation on Python's standard library, used to check
the service's tokens from the outside.

  jwt_cross_check.py <requests-json>

The argument is a JSON array of requests; the output is one JSON array holding the answer
to each, in order.

{"op": "verify", "key": str, "token": str} checks a token; the answer is a report:
  {"segments": n, "header_raw": str, "claims_raw": str, "claim_names": [...],
   "claims": {...}, "exp_is_int": bool, "signature_ok": bool, "unpadded": bool}
{"op": "issue", "key": str, "alg": "HS256"|"HS384"|"HS512", "claims": {...},
 "compact": bool, "ascii": bool, "padded": bool} makes a token; the answer is its text.
"""
import base64
import hashlib
import hmac
import json
import sys

HASHES = {"HS256": hashlib.sha256, "HS384": hashlib.sha384, "HS512": hashlib.sha512}


def b64url_decode(segment):
    return base64.urlsafe_b64decode(segment + "=" * (-len(segment) % 4))


def b64url_encode(data, padded):
    text = base64.urlsafe_b64encode(data).decode("ascii")
    return text if padded else text.rstrip("=")


def verify(request):
    key = request["key"].encode("utf-8")
    token = request["token"]
    parts = token.split(".")
    report = {"segments": len(parts)}
    if len(parts) != 3:
        return report
    header_raw = b64url_decode(parts[0]).decode("utf-8")
    claims_raw = b64url_decode(parts[1]).decode("utf-8")
    claims = json.loads(claims_raw, object_pairs_hook=lambda pairs: pairs)
    expected = hmac.new(key, (parts[0] + "." + parts[1]).encode("ascii"), hashlib.sha256).digest()
    report.update(
        header_raw=header_raw,
        header=json.loads(header_raw),
        claims_raw=claims_raw,
        claim_names=[name for name, _ in claims],
        claims=dict(claims),
        exp_is_int=isinstance(dict(claims).get("exp"), int),
        signature_ok=hmac.compare_digest(expected, b64url_decode(parts[2])),
        unpadded="=" not in token,
    )
    return report


def issue(request):
    alg = request.get("alg", "HS256")
    header = {"typ": "JWT", "alg": alg}
    if request.get("compact", False):
        dump = lambda obj: json.dumps(obj, separators=(",", ":"), ensure_ascii=request.get("ascii", True))
    else:
        dump = lambda obj: json.dumps(obj, ensure_ascii=request.get("ascii", True))
    padded = request.get("padded", False)
    signing_input = (b64url_encode(dump(header).encode("utf-8"), padded) + "." +
                     b64url_encode(dump(request["claims"]).encode("utf-8"), padded))
    digest = hmac.new(request["key"].encode("utf-8"), signing_input.encode("ascii"), HASHES[alg]).digest()
    return signing_input + "." + b64url_encode(digest, padded)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    answers = []
    for request in json.loads(sys.argv[1]):
        answers.append(verify(request) if request["op"] == "verify" else issue(request))
    print(json.dumps(answers))
    return 0


if __name__ == "__main__":
    sys.exit(main())
