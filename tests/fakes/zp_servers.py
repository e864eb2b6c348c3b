#!/usr/bin/env python3
"""Fake deployment and release servers for end-to-end tests of the zp binary.

Usage: zp_servers.py --scenario SCENARIO.json --log LOG.json [--port-file PORTS.json]

The scenario names one or both servers:

  {"servers": {
     "zp-deploy": {
       "basePath": "/deploy",                  # optional, default ""
       "username": "admin", "password": "admin", "token": "",
       "requireAuth": true,                    # as-code, task, plug-in and XSRF requests need credentials
       "xsrfToken": "xsrf-1",
       "login": {"mode": "ok",                 # ok | error-redirect | redirect | unauthorized |
                                               # server-error | missing-cookie
                 "reason": "Bad%20credentials", "location": "/", "status": 0,
                 "xsrf": false, "extraCookies": [["ROUTE", "r1"]]},  # or {"ROUTE": "r1"}
       "answers": {                            # path below the base path -> answers in turn, last repeats
         "/plexano/devops-as-code/apply": [{"status": 200, "json": {"changes": {}}}],
         "/plexano/devops-as-code/generate": [{"zip": [{"name": "index.yaml", "content": "kind: X\\n"}]}]
       },
       "tasks": {"t1": ["EXECUTING", "DONE"]}  # task states in turn ("state" or "status")
     },
     "zp-release": {...}}}

An answer is {"status", "json" | "body" | "zip", "contentType", "headers": [[name, value]]}.

Each server listens on 127.0.0.1 with a port of the system's choice. The ports are printed as
"<product> <port>" lines on standard output and, with --port-file, written as a JSON object.
Every request is appended to the log (a JSON list rewritten after each request) with the server,
method, raw path and query, headers, cookies, body (text, or base64 when it is not UTF-8), the
form fields, multipart parts and zip entries of the body.
"""

import argparse
import base64
import email.parser
import email.policy
import io
import json
import os
import sys
import threading
import urllib.parse
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
LOG = []
LOG_PATH = None


def text_or_b64(data):
    try:
        return {"body": data.decode("utf-8")}
    except UnicodeDecodeError:
        return {"bodyBase64": base64.b64encode(data).decode("ascii")}


def zip_entries(data):
    if not data.startswith(b"PK"):
        return None
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            out = []
            for info in z.infolist():
                entry = {"name": info.filename, "size": info.file_size,
                         "compressed": info.compress_type != zipfile.ZIP_STORED}
                entry.update(text_or_b64(z.read(info)))
                out.append(entry)
            return out
    except zipfile.BadZipFile:
        return None


def multipart_parts(content_type, data):
    msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + data)
    parts = []
    for part in msg.iter_parts():
        entry = {"name": part.get_param("name", header="content-disposition"),
                 "filename": part.get_filename(),
                 "contentType": part.get_content_type()}
        entry.update(text_or_b64(part.get_payload(decode=True) or b""))
        parts.append(entry)
    return parts


def write_log():
    tmp = LOG_PATH + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(LOG, f, indent=1)
    os.replace(tmp, LOG_PATH)


def basic(user, password):
    return "Basic " + base64.b64encode((user + ":" + password).encode()).decode()


class Server:
    def __init__(self, product, cfg):
        self.product = product
        self.deploy = product == "zp-deploy"
        self.base = cfg.get("basePath", "").rstrip("/")
        if self.base and not self.base.startswith("/"):
            self.base = "/" + self.base
        self.username = cfg.get("username", "admin")
        self.password = cfg.get("password", "admin")
        self.token = cfg.get("token", "")
        self.require_auth = cfg.get("requireAuth", True)
        self.xsrf_token = cfg.get("xsrfToken", "xsrf-1")
        self.login = cfg.get("login", {})
        self.answers = {k: [list(v), 0] for k, v in cfg.get("answers", {}).items()}
        for task, states in cfg.get("tasks", {}).items():
            path = ("/plexano/tasks/v2/" if self.deploy else "/releases/") + task
            bodies = [{"json": {"state": s} if self.deploy else {"status": s, "currentSimpleTasks": []}}
                      for s in states]
            self.answers.setdefault(path, [bodies, 0])
        self.sessions = []
        self.cookie = "SESSION_ZPD" if self.deploy else "JSESSIONID"
        self.prefix = "/plexano" if self.deploy else "/api/v1"
        self.xsrf_path = "/zpdeploy/auth" if self.deploy else "/profile"
        self.apply_path = ("/plexano" if self.deploy else "") + "/devops-as-code/apply"
        self.preview_path = ("/plexano" if self.deploy else "") + "/devops-as-code/preview"
        self.generate_path = ("/plexano" if self.deploy else "") + "/devops-as-code/generate"

    def scripted(self, path, fallback):
        with LOCK:
            slot = self.answers.get(path)
            if slot is None:
                return fallback
            answers, i = slot
            slot[1] = i + 1
            return answers[min(i, len(answers) - 1)]

    def authorized(self, headers, cookies):
        if not self.require_auth:
            return True
        authz = headers.get("Authorization")
        if authz:
            return authz == basic(self.username, self.password) or (
                self.token != "" and authz == basic("", self.token))
        return cookies.get(self.cookie) in self.sessions

    def do_login(self, form):
        mode = self.login.get("mode", "ok")
        status = self.login.get("status", 0)
        error = {"status": 303, "headers": [["Location", "/login?error=" + self.login.get("reason", "Bad%20credentials")]]}
        if mode == "error-redirect":
            return error
        if mode == "unauthorized":
            return {"status": 401}
        if mode == "server-error":
            return {"status": 500, "body": "internal error"}
        if mode == "missing-cookie":
            return {"status": status or 200, "headers": [["Set-Cookie", "OTHER=1; Path=/"]]}
        if form.get("username") != self.username or form.get("password") != self.password:
            return error
        with LOCK:
            session = "session-%d" % (len(self.sessions) + 1)
            self.sessions.append(session)
        headers = []
        if mode == "redirect":
            headers.append(["Location", self.login.get("location", "/")])
        headers.append(["Set-Cookie", "%s=%s; Path=/; HttpOnly" % (self.cookie, session)])
        if self.login.get("xsrf"):
            headers.append(["Set-Cookie", "XSRF-TOKEN=%s; Path=/" % self.xsrf_token])
        extra = self.login.get("extraCookies", [])
        for name, value in (extra.items() if isinstance(extra, dict) else extra):
            headers.append(["Set-Cookie", "%s=%s; Path=/" % (name, value)])
        return {"status": status or (302 if mode == "redirect" else 200), "headers": headers}

    def answer(self, method, path, headers, cookies, form):
        if not path.startswith(self.base + "/"):
            return {"status": 404, "body": "404 page not found\n"}
        rel = path[len(self.base):]
        if rel == "/login" and method == "POST":
            return self.do_login(form)
        if rel == "/logout":
            return {"status": 200}
        needs_auth = not self.authorized(headers, cookies)
        if rel == self.xsrf_path:
            if needs_auth:
                return {"status": 401}
            return {"status": 200, "headers": [["Set-Cookie", "XSRF-TOKEN=%s; Path=/" % self.xsrf_token]]}
        if needs_auth:
            return {"status": 401}
        if rel == self.apply_path:
            return self.scripted(rel, {"json": {"changes": {"ids": []}}})
        if rel == self.preview_path:
            return self.scripted(rel, {"json": {"task": {"description": "preview", "steps": []}}})
        if rel == self.generate_path:
            return self.scripted(rel, {"zip": [{"name": "index.yaml", "content": "kind: Generated\n"}]})
        plugins = self.prefix + "/plugin-manager/"
        if rel.startswith(plugins):
            rest = rel[len(plugins):]
            fallback = {"json": []}
            if rest.startswith(("install", "update")) or "/install/" in rest or "/update/" in rest:
                fallback = {"json": {"requiresRestart": False, "message": "Plugin installed", "errors": []}}
            elif rest.startswith("delete/"):
                fallback = {"status": 200}
            return self.scripted(rel, fallback)
        if not self.deploy and rel.startswith("/api/v1/personal-access-tokens/") and method == "POST":
            return self.scripted(rel, {"json": {"token": "pat-token-1"}})
        return self.scripted(rel, {"status": 404, "json": {}} if "/tasks/" in rel or rel.startswith("/releases/")
                             else {"status": 404, "body": "404 page not found\n"})


def make_handler(server):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def read_body(self):
            if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
                data = b""
                while True:
                    size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                    if size == 0:
                        self.rfile.readline()
                        return data
                    data += self.rfile.read(size)
                    self.rfile.readline()
            length = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(length) if length else b""

        def handle_any(self):
            target = self.path
            path, _, query = target.partition("?")
            data = self.read_body()
            headers = [[k, v] for k, v in self.headers.items()]
            cookies = {}
            for value in self.headers.get_all("Cookie") or []:
                for item in value.split(";"):
                    name, eq, val = item.strip().partition("=")
                    if eq:
                        cookies[name.strip()] = val.strip()
            content_type = self.headers.get("Content-Type", "")
            form = {}
            if content_type.startswith("application/x-www-form-urlencoded"):
                form = {k: v[0] for k, v in urllib.parse.parse_qs(data.decode("utf-8", "replace"),
                                                                    keep_blank_values=True).items()}
            record = {"server": server.product, "method": self.command, "path": path, "query": query,
                      "target": target, "headers": headers, "cookies": cookies}
            record.update(text_or_b64(data))
            if form:
                record["form"] = form
            if content_type.startswith("multipart/form-data"):
                record["parts"] = multipart_parts(content_type, data)
            entries = zip_entries(data)
            if entries is not None:
                record["archive"] = entries
            with LOCK:
                LOG.append(record)
                write_log()
            a = server.answer(self.command, path, self.headers, cookies, form)
            body, ctype = b"", a.get("contentType")
            if "json" in a:
                body, ctype = json.dumps(a["json"]).encode(), ctype or "application/json"
            elif "zip" in a:
                buf = io.BytesIO()
                with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
                    for e in a["zip"]:
                        z.writestr(e["name"], e.get("content", ""))
                body, ctype = buf.getvalue(), ctype or "application/zip"
            elif "body" in a:
                body, ctype = a["body"].encode(), ctype or "text/plain"
            self.send_response(a.get("status", 200))
            for name, value in a.get("headers", []):
                self.send_header(name, value)
            if body:
                self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any

    return Handler


def main():
    global LOG_PATH
    p = argparse.ArgumentParser()
    p.add_argument("--scenario", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--port-file")
    args = p.parse_args()
    LOG_PATH = args.log
    with open(args.scenario, encoding="utf-8") as f:
        scenario = json.load(f)
    write_log()
    ports, threads = {}, []
    for product, cfg in scenario.get("servers", {}).items():
        httpd = ThreadingHTTPServer(("127.0.0.1", 0), make_handler(Server(product, cfg)))
        httpd.daemon_threads = True
        ports[product] = httpd.server_address[1]
        t = threading.Thread(target=httpd.serve_forever, daemon=True)
        t.start()
        threads.append(t)
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(ports, f)
        os.replace(tmp, args.port_file)
    for product, port in ports.items():
        print(product, port, flush=True)
    for t in threads:
        t.join()


if __name__ == "__main__":
    main()
