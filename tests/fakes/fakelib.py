"""Shared pieces of the fake tools under tests/fakes (Python 3 standard library only).

Environment read by every fake:
  ZP_FAKE_LOG               file that receives one JSON line per call:
                            {"tool": "helm", "argv": [...], "cwd": "/tmp/x", "env": {...}}
                            ("env" is the whole environment of the call; "argv" excludes the
                            program name). Extra keys may follow (docker adds "mounts").
  ZP_FAKE_CLUSTER           JSON state file shared by kubectl, oc, helm and docker (format in
                            the kubectl docstring). Unset: an empty state that is not saved.
  ZP_FAKE_<TOOL>_SCENARIO   scenario rules for one tool (TOOL upper-cased: KUBECTL, OC, HELM,
                            YQ, DOCKER), tried before the tool answers from its state.
  ZP_FAKE_<TOOL>_STATE      file counting how often each rule answered (default: the scenario
                            path with ".state" appended).

Scenario file:
  {"rules": [{"args": "get pod -n ns *", "responses": [{"stderr": "...", "exit": 1}, {"stdout": "x"}]},
             {"args": "wait *", "stdout": "condition met\\n"}],
   "default": {"stderr": "no such thing", "exit": 1}}
  "args" is a shell-style pattern (* ? [...]; * also matches blanks and "/") over the arguments
  joined by single blanks; the first rule whose pattern matches answers, with its "responses"
  in turn (the last one repeats); a rule without "responses" is itself the one response. A
  response has "stdout", "stderr" (texts) and "exit" (default 0). With no matching rule the
  "default" answers; without one the tool answers from its state. A response with "stall": true
  never ends after writing its texts (a hung tool); one with "endless": text writes that text
  over and over without end.
  Every log record also holds the call's process id ("pid"), so a test can tell whether a
  stalled fake was ended.
"""
import base64
import fcntl
import fnmatch
import json
import os
import re
import sys
import time


# ---------------------------------------------------------------------------------------------
# Call log and scenario rules


def log_call(tool, argv, extra=None):
    path = os.environ.get("ZP_FAKE_LOG")
    if not path:
        return
    record = {"tool": tool, "argv": argv, "cwd": os.getcwd(), "env": dict(os.environ), "pid": os.getpid()}
    if extra:
        record.update(extra)
    line = json.dumps(record) + "\n"
    with open(path, "a", encoding="utf-8") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.write(line)


NO_RULE = object()


def scenario_response(tool, argv, scenario_path=None, counts_path=None):
    """The scenario's answer to this call, or NO_RULE when nothing in the scenario matches."""
    upper = tool.upper()
    path = scenario_path or os.environ.get("ZP_FAKE_%s_SCENARIO" % upper)
    if not path or not os.path.exists(path):
        return NO_RULE
    with open(path, encoding="utf-8") as f:
        text = f.read()
    scenario = json.loads(text) if text.strip() else {}
    line = " ".join(argv)
    rules = scenario.get("rules", [])
    index = next((i for i, r in enumerate(rules) if fnmatch.fnmatchcase(line, r.get("args", ""))), None)
    if index is None:
        return scenario.get("default", NO_RULE)
    rule = rules[index]
    responses = rule.get("responses") or [rule]
    state_path = counts_path or os.environ.get("ZP_FAKE_%s_STATE" % upper) or path + ".state"
    with open(state_path, "a+", encoding="utf-8") as st:
        fcntl.flock(st, fcntl.LOCK_EX)
        st.seek(0)
        body = st.read()
        counts = json.loads(body) if body.strip() else {}
        n = counts.get(str(index), 0)
        counts[str(index)] = n + 1
        st.seek(0)
        st.truncate()
        st.write(json.dumps(counts))
    return responses[min(n, len(responses) - 1)]


def answer(response):
    sys.stdout.write(response.get("stdout", ""))
    sys.stderr.write(response.get("stderr", ""))
    sys.stdout.flush()
    sys.stderr.flush()
    endless = response.get("endless")
    if endless:
        chunk = endless * max(1, 65536 // len(endless))
        while True:
            sys.stdout.write(chunk)
    if response.get("stall"):
        while True:
            time.sleep(3600)
    return int(response.get("exit", 0))


class Fail(Exception):
    """Ends a fake's run with a message on standard error and an exit status."""

    def __init__(self, message, status=1):
        Exception.__init__(self, message)
        self.message = message
        self.status = status


def run_main(tool, handler, argv=None, extra=None):
    """Logs the call (with the keys that extra(argv) adds), lets the scenario answer when a rule
    matches, else calls handler(argv)."""
    argv = sys.argv[1:] if argv is None else argv
    more = None
    if extra:
        try:
            more = extra(argv)
        except Fail:
            more = None
    log_call(tool, argv, more)
    response = scenario_response(tool, argv)
    if response is not NO_RULE:
        return answer(response)
    try:
        return handler(argv) or 0
    except Fail as e:
        sys.stdout.flush()
        msg = e.message
        if msg and not msg.endswith("\n"):
            msg += "\n"
        sys.stderr.write(msg)
        return e.status


# ---------------------------------------------------------------------------------------------
# Shared state file


class State(object):
    """The JSON state file, locked for the life of the object (use it in a with block)."""

    def __init__(self, write=True):
        self.path = os.environ.get("ZP_FAKE_CLUSTER")
        self.write = write and bool(self.path)
        self.lock = None
        self.data = {}

    def __enter__(self):
        if self.path:
            self.lock = open(self.path + ".lock", "a")
            fcntl.flock(self.lock, fcntl.LOCK_EX)
            if os.path.exists(self.path):
                with open(self.path, encoding="utf-8") as f:
                    text = f.read()
                self.data = json.loads(text) if text.strip() else {}
        return self

    def __exit__(self, kind, value, tb):
        try:
            if self.write and (kind is None or issubclass(kind, Fail)):
                tmp = self.path + ".tmp"
                with open(tmp, "w", encoding="utf-8") as f:
                    json.dump(self.data, f, indent=2)
                os.replace(tmp, self.path)
        finally:
            if self.lock:
                self.lock.close()
        return False


def read_state():
    with State(write=False) as st:
        return st.data


# ---------------------------------------------------------------------------------------------
# Flag parsing in the manner of the Go flag library the real tools use


class Flags(object):
    def __init__(self):
        self.values = {}
        self.args = []

    def get(self, name, default=None):
        v = self.values.get(name)
        if v is None:
            return default
        return v[-1]

    def all(self, name):
        return self.values.get(name, [])

    def has(self, name):
        return name in self.values

    def bool(self, name, default=False):
        v = self.get(name)
        if v is None:
            return default
        return v in ("true", "True", "1", "t", "T", "TRUE")


def parse_flags(argv, spec, usage):
    """spec maps long names to (shorthand or None, kind): kind True for a switch, False for a
    flag with a value, or the text a flag given without "=value" stands for (e.g. helm's
    "--dry-run" means "client"). Unknown flags fail as the tools do."""
    shorts = {s: n for n, (s, _) in spec.items() if s}
    flags = Flags()
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == "--":
            flags.args.extend(argv[i + 1:])
            break
        if a.startswith("--") and len(a) > 2:
            name, eq, value = a[2:].partition("=")
            if name not in spec:
                raise Fail("Error: unknown flag: --%s\n%s" % (name, usage))
            is_bool = spec[name][1]
            if isinstance(is_bool, str):
                flags.values.setdefault(name, []).append(value if eq else is_bool)
                i += 1
                continue
            if not eq:
                if is_bool:
                    value = "true"
                else:
                    if i + 1 >= len(argv):
                        raise Fail("Error: flag needs an argument: --%s\n%s" % (name, usage))
                    i += 1
                    value = argv[i]
            elif is_bool and value not in ("true", "false", "True", "False", "1", "0", "t", "f", "T", "F", "TRUE", "FALSE"):
                raise Fail('Error: invalid argument "%s" for "--%s" flag: strconv.ParseBool: parsing "%s": invalid syntax\n%s'
                           % (value, name, value, usage))
            flags.values.setdefault(name, []).append(value)
        elif a.startswith("-") and len(a) > 1:
            j = 1
            while j < len(a):
                c = a[j]
                if c not in shorts:
                    raise Fail("Error: unknown shorthand flag: '%s' in %s\n%s" % (c, a, usage))
                name = shorts[c]
                if spec[name][1] is True:
                    if j + 1 < len(a) and a[j + 1] == "=":
                        flags.values.setdefault(name, []).append(a[j + 2:])
                        break
                    flags.values.setdefault(name, []).append("true")
                    j += 1
                    continue
                rest = a[j + 1:]
                if rest.startswith("="):
                    rest = rest[1:]
                if rest == "" and j + 1 >= len(a):
                    if i + 1 >= len(argv):
                        raise Fail("Error: flag needs an argument: '%s' in -%s\n%s" % (c, c, usage))
                    i += 1
                    rest = argv[i]
                flags.values.setdefault(name, []).append(rest)
                break
        else:
            flags.args.append(a)
        i += 1
    return flags


# ---------------------------------------------------------------------------------------------
# A small YAML reader and writer, good for block-style manifests and custom resources.
# Strings remember their quoting style and numbers their source text, so that a document read
# and written again keeps what it showed.


class YStr(str):
    style = None

    def __new__(cls, value, style=None):
        s = str.__new__(cls, value)
        s.style = style
        return s


class YInt(int):
    text = None

    def __new__(cls, value, text=None):
        n = int.__new__(cls, value)
        n.text = text
        return n


class YFloat(float):
    text = None

    def __new__(cls, value, text=None):
        n = float.__new__(cls, value)
        n.text = text
        return n


class YamlError(Exception):
    pass


_INT = re.compile(r"^[-+]?[0-9]+$")
_HEX = re.compile(r"^0x[0-9a-fA-F]+$")
_OCT = re.compile(r"^0o[0-7]+$")
_FLOAT = re.compile(r"^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$")


def resolve_plain(text):
    if text in ("", "~", "null", "Null", "NULL"):
        return None
    if text in ("true", "True", "TRUE"):
        return True
    if text in ("false", "False", "FALSE"):
        return False
    if _INT.match(text):
        return YInt(int(text), text)
    if _HEX.match(text):
        return YInt(int(text, 16), text)
    if _OCT.match(text):
        return YInt(int(text[2:], 8), text)
    if _FLOAT.match(text) and any(ch.isdigit() for ch in text):
        return YFloat(float(text), text)
    if text in (".inf", ".Inf", ".INF", "+.inf"):
        return YFloat(float("inf"), text)
    if text in ("-.inf", "-.Inf", "-.INF"):
        return YFloat(float("-inf"), text)
    if text in (".nan", ".NaN", ".NAN"):
        return YFloat(float("nan"), text)
    return YStr(text)


def _indent_of(line):
    return len(line) - len(line.lstrip(" "))


def _is_blank(line):
    s = line.strip()
    return s == "" or s.startswith("#")


def _strip_comment(text):
    """Drops a trailing comment from a plain value (a "#" after a blank, outside quotes)."""
    quote = None
    for i, ch in enumerate(text):
        if quote:
            if ch == quote:
                quote = None
        elif ch in "\"'" and (i == 0 or text[i - 1] in " [{,:"):
            quote = ch
        elif ch == "#" and (i == 0 or text[i - 1] in " \t"):
            return text[:i].rstrip()
    return text.rstrip()


def _split_key(text):
    """(key, rest) when the line is a mapping entry, else None."""
    if text.startswith("- ") or text == "-":
        return None
    if text[:1] in "\"'":
        q = text[0]
        i = 1
        while i < len(text):
            if q == '"' and text[i] == "\\":
                i += 2
                continue
            if text[i] == q:
                if q == "'" and text[i + 1:i + 2] == "'":
                    i += 2
                    continue
                break
            i += 1
        after = text[i + 1:].lstrip(" ")
        if after.startswith(":") and (len(after) == 1 or after[1] in " \t"):
            key = _parse_flow_scalar(text[:i + 1])
            return str(key), after[1:].strip()
        return None
    if text[:1] in "[{":
        return None
    i = 0
    while i < len(text):
        if text[i] == ":" and (i + 1 == len(text) or text[i + 1] in " \t"):
            return text[:i].rstrip(), text[i + 1:].strip()
        if text[i] == "#" and i > 0 and text[i - 1] == " ":
            return None
        i += 1
    return None


def _unescape_double(body):
    out = []
    i = 0
    while i < len(body):
        ch = body[i]
        if ch != "\\":
            out.append(ch)
            i += 1
            continue
        i += 1
        if i >= len(body):
            break
        e = body[i]
        simple = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "0": "\0", "/": "/",
                  " ": " ", "a": "\a", "b": "\b", "e": "\x1b", "f": "\f", "v": "\v",
                  "N": "\x85", "_": "\xa0", "L": "\u2028", "P": "\u2029", "\t": "\t"}
        if e in simple:
            out.append(simple[e])
            i += 1
        elif e in "xuU":
            n = {"x": 2, "u": 4, "U": 8}[e]
            out.append(chr(int(body[i + 1:i + 1 + n], 16)))
            i += 1 + n
        elif e == "\n":
            i += 1
            while i < len(body) and body[i] in " \t":
                i += 1
        else:
            raise YamlError("found unknown escape character while parsing a quoted scalar")
    return "".join(out)


def _fold_quoted(body):
    """Line folding inside a multi-line quoted scalar: one break becomes a blank."""
    if "\n" not in body:
        return body
    lines = body.split("\n")
    out = lines[0].rstrip(" \t")
    empties = 0
    for ln in lines[1:]:
        s = ln.strip(" \t")
        if s == "":
            empties += 1
            continue
        out += ("\n" * empties) if empties else " "
        empties = 0
        out += s
    return out + ("\n" * empties if empties else "")


def _parse_flow_scalar(text):
    text = text.strip()
    if text.startswith('"'):
        if len(text) < 2 or not text.endswith('"'):
            raise YamlError("found unexpected end of stream while scanning a quoted scalar")
        return YStr(_unescape_double(_fold_quoted(text[1:-1])), "double")
    if text.startswith("'"):
        if len(text) < 2 or not text.endswith("'"):
            raise YamlError("found unexpected end of stream while scanning a quoted scalar")
        return YStr(_fold_quoted(text[1:-1]).replace("''", "'"), "single")
    return resolve_plain(text)


class _Flow(object):
    """Parser of flow collections: [a, b], {k: v}."""

    def __init__(self, text):
        self.t = text
        self.i = 0

    def ws(self):
        while self.i < len(self.t) and self.t[self.i] in " \t\n\r":
            self.i += 1

    def value(self):
        self.ws()
        c = self.t[self.i:self.i + 1]
        if c == "[":
            self.i += 1
            out = []
            while True:
                self.ws()
                if self.t[self.i:self.i + 1] == "]":
                    self.i += 1
                    return out
                out.append(self.value())
                self.ws()
                c = self.t[self.i:self.i + 1]
                if c == ",":
                    self.i += 1
                elif c != "]":
                    raise YamlError("did not find expected ',' or ']'")
        if c == "{":
            self.i += 1
            out = {}
            while True:
                self.ws()
                if self.t[self.i:self.i + 1] == "}":
                    self.i += 1
                    return out
                k = self.scalar()
                self.ws()
                v = None
                if self.t[self.i:self.i + 1] == ":":
                    self.i += 1
                    v = self.value()
                out[str(k) if k is not None else "null"] = v
                self.ws()
                c = self.t[self.i:self.i + 1]
                if c == ",":
                    self.i += 1
                elif c != "}":
                    raise YamlError("did not find expected ',' or '}'")
        return self.scalar()

    def scalar(self):
        self.ws()
        c = self.t[self.i:self.i + 1]
        if c in ("'", '"'):
            j = self.i + 1
            while j < len(self.t):
                if c == '"' and self.t[j] == "\\":
                    j += 2
                    continue
                if self.t[j] == c:
                    if c == "'" and self.t[j + 1:j + 2] == "'":
                        j += 2
                        continue
                    break
                j += 1
            s = self.t[self.i:j + 1]
            self.i = j + 1
            return _parse_flow_scalar(s)
        j = self.i
        while j < len(self.t):
            ch = self.t[j]
            if ch in ",]}":
                break
            if ch == ":" and (j + 1 == len(self.t) or self.t[j + 1] in " ,]}\n"):
                break
            j += 1
        s = self.t[self.i:j].strip()
        self.i = j
        return _parse_flow_scalar(s)


def _parse_flow(text):
    p = _Flow(text)
    v = p.value()
    p.ws()
    rest = p.t[p.i:].strip()
    if rest and not rest.startswith("#"):
        raise YamlError("did not find expected <document start>")
    return v


class _Block(object):
    def __init__(self, lines):
        self.lines = lines

    def skip(self, i):
        while i < len(self.lines) and _is_blank(self.lines[i]):
            i += 1
        return i

    def node(self, i, min_indent):
        """Parses the node starting at the first non-blank line from i; returns (value, next)."""
        i = self.skip(i)
        if i >= len(self.lines):
            return None, i
        line = self.lines[i]
        ind = _indent_of(line)
        if ind < min_indent:
            return None, i
        text = line[ind:]
        if text.startswith("- ") or text.rstrip() == "-":
            return self.seq(i, ind)
        if _split_key(text) is not None:
            return self.mapping(i, ind)
        return self.scalar_lines(i, ind, text)

    def scalar_lines(self, i, ind, text):
        return self.inline_value(text, i, ind - 1)

    def seq(self, i, ind):
        out = []
        while True:
            i = self.skip(i)
            if i >= len(self.lines):
                break
            line = self.lines[i]
            if _indent_of(line) != ind:
                if _indent_of(line) > ind:
                    raise YamlError("yaml: line %d: did not find expected '-' indicator" % (i + 1))
                break
            text = line[ind:]
            if not (text.startswith("- ") or text.rstrip() == "-"):
                break
            rest = text[1:].lstrip(" ")
            if rest == "" or rest.startswith("#"):
                v, i = self.node(i + 1, ind + 1)
                out.append(v)
                continue
            col = ind + (len(text) - len(rest))
            self.lines[i] = " " * col + rest
            v, i = self.node(i, col)
            out.append(v)
        return out, i

    def mapping(self, i, ind):
        out = {}
        while True:
            i = self.skip(i)
            if i >= len(self.lines):
                break
            line = self.lines[i]
            li = _indent_of(line)
            if li != ind:
                if li > ind:
                    raise YamlError("yaml: line %d: mapping values are not allowed in this context" % (i + 1))
                break
            kv = _split_key(line[ind:])
            if kv is None:
                raise YamlError("yaml: line %d: could not find expected ':'" % (i + 1))
            key, rest = kv
            if key[:1] not in "\"'":
                key = str(key)
            rest_nc = _strip_comment(rest) if rest[:1] not in "|>" else rest
            if rest_nc == "":
                j = self.skip(i + 1)
                if j < len(self.lines):
                    nl = self.lines[j]
                    ni = _indent_of(nl)
                    if ni > ind:
                        v, i = self.node(j, ind + 1)
                    elif ni == ind and (nl[ni:].startswith("- ") or nl[ni:].rstrip() == "-"):
                        v, i = self.seq(j, ind)
                    else:
                        v, i = None, i + 1
                else:
                    v, i = None, j
            else:
                v, i = self.inline_value(rest, i, ind)
            out[key] = v
        return out, i

    def inline_value(self, rest, i, ind):
        """A value written after "key:" or "- " on line i; its continuation lines are indented
        deeper than ind. Returns (value, next line)."""
        tag = None
        if rest.startswith("!"):
            tag, _, rest = rest.partition(" ")
            rest = rest.strip()
        if rest.startswith("&"):
            _, _, rest = rest.partition(" ")
            rest = rest.strip()
        if rest[:1] in "|>":
            return self.block_scalar(rest, i, ind)
        if rest[:1] in "[{":
            text = rest
            j = i
            while True:
                try:
                    return _parse_flow(text), j + 1
                except (YamlError, IndexError):
                    j += 1
                    if j >= len(self.lines):
                        raise YamlError("yaml: line %d: did not find expected node content" % (i + 1))
                    text += "\n" + self.lines[j]
        if rest[:1] in "\"'":
            q = rest[0]
            text = rest
            j = i
            while True:
                k = 1
                closed = -1
                while k < len(text):
                    if q == '"' and text[k] == "\\":
                        k += 2
                        continue
                    if text[k] == q:
                        if q == "'" and text[k + 1:k + 2] == "'":
                            k += 2
                            continue
                        closed = k
                        break
                    k += 1
                if closed >= 0:
                    tail = _strip_comment(text[closed + 1:])
                    if tail:
                        raise YamlError("yaml: line %d: did not find expected key" % (j + 1))
                    v = _parse_flow_scalar(text[:closed + 1])
                    return v, j + 1
                j += 1
                if j >= len(self.lines):
                    raise YamlError("yaml: line %d: found unexpected end of stream" % (i + 1))
                text += "\n" + self.lines[j]
        text = _strip_comment(rest)
        j = i + 1
        while j < len(self.lines):
            nl = self.lines[j]
            if nl.strip() == "":
                j += 1
                continue
            if _indent_of(nl) <= ind or nl.strip().startswith("#"):
                break
            s = nl.strip()
            if _split_key(s) is not None or s.startswith("- "):
                break
            text += " " + _strip_comment(s)
            j += 1
        # Drop blank lines consumed past the scalar: the caller skips them anyway.
        if tag == "!!str":
            return YStr(text), j
        return resolve_plain(text), j

    def block_scalar(self, header, i, ind):
        h = _strip_comment(header)
        style = "literal" if h[0] == "|" else "folded"
        chomp = "clip"
        explicit = None
        for ch in h[1:]:
            if ch == "-":
                chomp = "strip"
            elif ch == "+":
                chomp = "keep"
            elif ch.isdigit():
                explicit = int(ch)
        j = i + 1
        body = []
        content_indent = None
        if explicit is not None:
            content_indent = max(ind, 0) + explicit
        while j < len(self.lines):
            nl = self.lines[j]
            if nl.strip() == "":
                body.append("")
                j += 1
                continue
            ni = _indent_of(nl)
            if content_indent is None:
                if ni <= ind:
                    break
                content_indent = ni
            if ni < content_indent:
                break
            body.append(nl[content_indent:])
            j += 1
        # Trailing blank lines belong to the scalar only for chomping.
        trailing = 0
        while body and body[-1] == "":
            body.pop()
            trailing += 1
        if style == "literal":
            text = "\n".join(body)
        else:
            text = ""
            prev_more = False
            for k, ln in enumerate(body):
                more = ln.startswith(" ") or ln == ""
                if k == 0:
                    text = ln
                elif ln == "":
                    text += "\n"
                elif prev_more or more or text.endswith("\n"):
                    text += ("\n" if not text.endswith("\n") or prev_more else "") + ln
                else:
                    text += " " + ln
                prev_more = ln.startswith(" ")
        if body:
            if chomp == "clip":
                text += "\n"
            elif chomp == "keep":
                text += "\n" * (trailing + 1)
        elif chomp == "keep":
            text = "\n" * trailing
        return YStr(text, style), j


def split_documents(text):
    docs = []
    cur = []
    started = False
    for line in text.split("\n"):
        s = line.rstrip()
        if s == "---" or line.startswith("--- ") or s == "...":
            if s == "...":
                if cur or started:
                    docs.append(cur)
                cur, started = [], False
                continue
            if cur or started:
                docs.append(cur)
            cur = []
            started = True
            rest = line[4:].strip() if line.startswith("--- ") else ""
            if rest and not rest.startswith("#"):
                cur.append(rest)
            continue
        if line.startswith("%") and not cur:
            continue
        cur.append(line.rstrip("\r"))
    if cur or started:
        docs.append(cur)
    return docs


def yaml_load_all(text):
    """Every document of a YAML stream; documents of only blanks and comments are skipped."""
    out = []
    for lines in split_documents(text):
        if all(_is_blank(l) for l in lines):
            continue
        b = _Block(list(lines))
        v, i = b.node(0, 0)
        i = b.skip(i)
        if i < len(b.lines):
            raise YamlError("yaml: line %d: did not find expected key" % (i + 1))
        out.append(v)
    return out


def yaml_load(text):
    docs = yaml_load_all(text)
    return docs[0] if docs else None


def _plain_ok(s):
    if s == "" or s != s.strip() or "\n" in s:
        return False
    if any(ord(c) < 32 or ord(c) == 127 for c in s):
        return False
    if s[0] in "-?:,[]{}#&*!|>'\"%@`" and not (s[0] in "-?:" and len(s) > 1 and s[1] not in " "):
        return False
    if s.startswith("- ") or s in ("-", "?", ":"):
        return False
    if ": " in s or " #" in s or s.endswith(":"):
        return False
    if s.startswith("---") or s.startswith("..."):
        return False
    r = resolve_plain(s)
    return isinstance(r, str)


def quote_double(s):
    out = ['"']
    for ch in s:
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif ch == "\r":
            out.append("\\r")
        elif ord(ch) < 32 or ord(ch) == 127:
            out.append("\\x%02X" % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def _literal_ok(s):
    if "\n" not in s or s.strip("\n") == "":
        return False
    if any((ord(c) < 32 and c not in "\n\t") or ord(c) == 127 for c in s):
        return False
    if s[0] in " \t" or "\r" in s:
        return False
    return True


def _scalar(v, indent):
    """(text, is_block) for a scalar at this indent."""
    if v is None:
        return "null", False
    if v is True:
        return "true", False
    if v is False:
        return "false", False
    if isinstance(v, (YInt, YFloat)) and v.text is not None:
        return v.text, False
    if isinstance(v, int):
        return str(v), False
    if isinstance(v, float):
        if v != v:
            return ".nan", False
        if v in (float("inf"), float("-inf")):
            return (".inf" if v > 0 else "-.inf"), False
        r = repr(v)
        return r, False
    s = str(v)
    style = getattr(v, "style", None)
    if style == "double":
        return quote_double(s), False
    if style == "single" and "\n" not in s and all(ord(c) >= 32 for c in s):
        return "'" + s.replace("'", "''") + "'", False
    if "\n" in s and _literal_ok(s):
        if s.endswith("\n"):
            stripped = s.rstrip("\n")
            extra = len(s) - len(stripped)
            head = "|" if extra == 1 else "|+"
            body = stripped
        else:
            head = "|-"
            body = s
        pad = " " * indent
        lines = [(pad + ln) if ln else "" for ln in body.split("\n")]
        tail = "\n" * (len(s) - len(s.rstrip("\n")) - 1) if head == "|+" else ""
        return head + "\n" + "\n".join(lines) + tail, True
    if not _plain_ok(s):
        return quote_double(s), False
    return s, False


def _key(k):
    s = str(k)
    if getattr(k, "style", None) == "double":
        return quote_double(s)
    if _plain_ok(s):
        return s
    return quote_double(s)


def yaml_dump(v, indent_seq=True, sort_keys=False):
    """Block YAML of one document, ending with a line break."""
    out = []
    _emit(v, 0, out, indent_seq, sort_keys)
    return "".join(out)


def _emit(v, ind, out, indent_seq, sort_keys):
    pad = " " * ind
    if isinstance(v, dict):
        if not v:
            out.append(pad + "{}\n")
            return
        items = sorted(v.items(), key=lambda kv: str(kv[0])) if sort_keys else v.items()
        for k, val in items:
            _emit_entry(pad + _key(k) + ":", val, ind, out, indent_seq, sort_keys, True)
        return
    if isinstance(v, list):
        if not v:
            out.append(pad + "[]\n")
            return
        for item in v:
            _emit_item(item, ind, out, indent_seq, sort_keys)
        return
    text, _ = _scalar(v, ind + 2)
    out.append(pad + text + "\n")


def _emit_entry(prefix, val, ind, out, indent_seq, sort_keys, is_map):
    if isinstance(val, dict) and val:
        out.append(prefix + "\n")
        _emit(val, ind + 2, out, indent_seq, sort_keys)
    elif isinstance(val, list) and val:
        out.append(prefix + "\n")
        _emit(val, ind + 2 if indent_seq else ind, out, indent_seq, sort_keys)
    elif isinstance(val, dict):
        out.append(prefix + " {}\n")
    elif isinstance(val, list):
        out.append(prefix + " []\n")
    else:
        text, _ = _scalar(val, ind + 2)
        out.append(prefix + " " + text + "\n")


def _emit_item(item, ind, out, indent_seq, sort_keys):
    pad = " " * ind
    if isinstance(item, dict) and item:
        sub = []
        _emit(item, ind + 2, sub, indent_seq, sort_keys)
        first = sub[0]
        sub[0] = pad + "- " + first[ind + 2:]
        out.extend(sub)
    elif isinstance(item, list) and item:
        sub = []
        _emit(item, ind + 2, sub, indent_seq, sort_keys)
        sub[0] = pad + "- " + sub[0][ind + 2:]
        out.extend(sub)
    elif isinstance(item, dict):
        out.append(pad + "- {}\n")
    elif isinstance(item, list):
        out.append(pad + "- []\n")
    else:
        text, _ = _scalar(item, ind + 2)
        out.append(pad + "- " + text + "\n")


def plain(v):
    """The value with the reader's marker types turned into plain Python values (for JSON)."""
    if isinstance(v, dict):
        return {str(k): plain(x) for k, x in v.items()}
    if isinstance(v, list):
        return [plain(x) for x in v]
    if isinstance(v, bool) or v is None:
        return v
    if isinstance(v, int):
        return int(v)
    if isinstance(v, float):
        return float(v)
    if isinstance(v, str):
        return str(v)
    return v


def b64(data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    return base64.b64encode(data).decode("ascii")
