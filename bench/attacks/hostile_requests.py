"""The hostile requests, as raw bytes: GraphQL documents and bodies, Range and framing heads.

Every builder is pure and deterministic, so a case sends the same bytes on every run; the
sizes are parameters, so that a smaller variant can be tried by hand.
"""

import json

DISTANCE_ARGUMENTS = ('M_StaffID: "S1", M_CompanyID: "C1", '
                      'CurrentLatitude: "-6.2001", CurrentLongitude: "106.8167"')
DISTANCE_SELECTION = "{ status message selfie max_distance current_distance unit }"


def post(body, content_type="application/json", path="/query", extra_headers=()):
    """A POST of `body`; the head and the body as separate pieces, sent one after the other."""
    lines = [f"POST {path} HTTP/1.1", "Host: 127.0.0.1", f"Content-Type: {content_type}",
             f"Content-Length: {len(body)}", *extra_headers, "", ""]
    return [("\r\n".join(lines)).encode(), body]


def graphql_body(query, variables=None):
    payload = {"query": query}
    if variables is not None:
        payload["variables"] = variables
    return json.dumps(payload, separators=(",", ":")).encode()


def aliases_document(count=10_000):
    """One operation of `count` aliases of the distance check: a fan-out of database work."""
    fields = " ".join(f"a{i}: queryCheckDistance({DISTANCE_ARGUMENTS}) {DISTANCE_SELECTION}"
                      for i in range(count))
    return "{ " + fields + " }"


def repeated_name_document(count=6_000, variant=0):
    """`count` fragments that all select one response name: field merging compares them all.

    The comment makes each variant a text of its own, so that no cache answers it."""
    spreads = " ".join(f"...Fragment{i:04d}" for i in range(count))
    fragments = "\n".join(f"fragment Fragment{i:04d} on Query {{ twin: __typename }}"
                          for i in range(count))
    return f"# variant {variant}\nquery Repeated {{ {spreads} }}\n{fragments}\n"


def nested_introspection_document(levels=70):
    """Introspection nested `levels` deep, branching at each level into a type's fields' types
    and its wrapped type: the answer doubles per level while the text grows linearly."""
    fragments = ["fragment Level1 on __Type { kind name }"]
    for level in range(2, levels + 1):
        inner = f"Level{level - 1}"
        fragments.append(f"fragment Level{level} on __Type {{ kind name "
                         f"fields(includeDeprecated: true) {{ name type {{ ...{inner} }} }} "
                         f"ofType {{ ...{inner} }} }}")
    return "{ __schema { types { ...Level%d } } }\n%s\n" % (levels, "\n".join(fragments))


def padded_json_body(size):
    """A body of about `size` bytes: a small query and an unused variable holding a long
    list of short strings, so that the reader and the JSON parser both get the whole size."""
    head = b'{"query":"{ __typename }","variables":{"pad":['
    tail = b'"end"]}}'
    item = b'"abcdefg",'
    return head + item * max(0, (size - len(head) - len(tail)) // len(item)) + tail


def many_keys_body(keys=1_000_000):
    """A variables object of `keys` members (about 17 bytes each)."""
    members = ",".join(f'"k{i:07d}":"val"' for i in range(keys))
    return ('{"query":"{ __typename }","variables":{' + members + "}}").encode()


MULTIPART_BOUNDARY = "attackboundary7MA4YWxkTrZu0gW"


def multipart_map_body(string_bytes=4_000_000, paths=100_000):
    """A GraphQL multipart request whose variables hold a long string and whose map sends one
    file to the same variable `paths` times."""
    operations = json.dumps({
        "query": "query($s: String!) { __type(name: $s) { name } }",
        "variables": {"s": "a" * string_bytes, "f": None},
    }, separators=(",", ":"))
    upload_map = json.dumps({"0": ["variables.f"] * paths}, separators=(",", ":"))
    b = MULTIPART_BOUNDARY
    text = (f"--{b}\r\nContent-Disposition: form-data; name=\"operations\"\r\n\r\n{operations}\r\n"
            f"--{b}\r\nContent-Disposition: form-data; name=\"map\"\r\n\r\n{upload_map}\r\n"
            f"--{b}\r\nContent-Disposition: form-data; name=\"0\"; filename=\"a.txt\"\r\n"
            f"Content-Type: text/plain\r\n\r\nhello\r\n--{b}--\r\n")
    return text.encode()


def many_ranges_get(path, ranges=100_000, distinct=10_000):
    """A GET with `ranges` one-byte ranges (positions 0..distinct-1, cycled): small enough in
    total for a large file to satisfy, and a head under the server's head limit."""
    byte_ranges = ",".join(f"{i % distinct}-{i % distinct}" for i in range(ranges))
    head = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes={byte_ranges}\r\n\r\n"
    return head.encode()


# Framing shapes that must be refused with 400: a coding the server does not know, a list
# whose last coding is not chunked, and an unknown coding before chunked. Each also carries a
# Content-Length, the shape a front proxy and this server could frame differently.
SMALL_QUERY = graphql_body("{ __typename }")


def _chunked(body):
    return f"{len(body):x}\r\n".encode() + body + b"\r\n0\r\n\r\n"


FRAMING_SHAPES = {
    "xchunked": ("xchunked", SMALL_QUERY),
    "chunked,gzip": ("chunked, gzip", SMALL_QUERY),
    "gzip,chunked": ("gzip, chunked", _chunked(SMALL_QUERY)),
}


def framing_request(shape):
    coding, body = FRAMING_SHAPES[shape]
    head = ("POST /query HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            f"Transfer-Encoding: {coding}\r\nContent-Length: {len(body)}\r\n\r\n")
    return [head.encode(), body]
