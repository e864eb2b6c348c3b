"""The cluster of the fake kubectl and oc: resource types, objects, output and the verbs.

State file (ZP_FAKE_CLUSTER), JSON:
  {
    "context": "fake-context",            current kubectl context ("" or missing key: none set)
    "clusterServer": "https://127.0.0.1:6443",
    "version": {"client": "v1.32.0", "server": "v1.31.2"},
    "serverReachable": true,              false: calls that need the server fail as when the
                                          cluster is down ("version" prints the client part)
    "readyOnApply": true,                 objects made by apply get a ready status (conditions
                                          of their kind set to "True", pods Running, claims Bound)
    "objects": [ {k8s object}, ... ],     every object, with apiVersion, kind, metadata (name,
                                          namespace for namespaced kinds, labels, annotations,
                                          finalizers), spec/data/status as a cluster keeps them.
                                          Namespaces are objects of kind Namespace; custom
                                          resource definitions (kind CustomResourceDefinition,
                                          spec.group/names/scope/versions) make their custom
                                          resources known to get/apply/wait/delete.
    "logs": {"<namespace>/<pod>": "text"},
    "portForward": {"<namespace>/<resource>/<name>": "127.0.0.1:8080", "*": "127.0.0.1:9"}
                                          where a port forward sends its connections; the
                                          resource word is the plural ("services", "pods").
    "portForwardChatter": 16              a chatty port forward: it writes that many MiB of lines
                                          before it listens, and such lines without end after
  }
A missing "objects" key starts with the namespaces "default" and "kube-system".

Conditions: `wait --for condition=X` is met when status.conditions holds type X with status
"True" ("condition=X=V" compares with V); `--for jsonpath=.a.b=V` compares the value at the
path; `--for delete` is met when the object is gone. State does not change while waiting, so an
unmet condition fails at once as a timeout.
"""
import copy
from fractions import Fraction
import datetime
import json
import os
import re
import select
import socket
import sys
import threading

from fakelib import (Fail, State, YamlError, b64, parse_flags, plain, yaml_dump, yaml_load_all)

NOW = "2024-01-01T00:00:00Z"

# plural, singular, short names, kind, group, version, namespaced
BUILTIN = [
    ("pods", "pod", ["po"], "Pod", "", "v1", True),
    ("services", "service", ["svc"], "Service", "", "v1", True),
    ("secrets", "secret", [], "Secret", "", "v1", True),
    ("configmaps", "configmap", ["cm"], "ConfigMap", "", "v1", True),
    ("namespaces", "namespace", ["ns"], "Namespace", "", "v1", False),
    ("persistentvolumeclaims", "persistentvolumeclaim", ["pvc"], "PersistentVolumeClaim", "", "v1", True),
    ("persistentvolumes", "persistentvolume", ["pv"], "PersistentVolume", "", "v1", False),
    ("events", "event", ["ev"], "Event", "", "v1", True),
    ("serviceaccounts", "serviceaccount", ["sa"], "ServiceAccount", "", "v1", True),
    ("endpoints", "endpoints", ["ep"], "Endpoints", "", "v1", True),
    ("nodes", "node", ["no"], "Node", "", "v1", False),
    ("deployments", "deployment", ["deploy"], "Deployment", "apps", "v1", True),
    ("statefulsets", "statefulset", ["sts"], "StatefulSet", "apps", "v1", True),
    ("replicasets", "replicaset", ["rs"], "ReplicaSet", "apps", "v1", True),
    ("daemonsets", "daemonset", ["ds"], "DaemonSet", "apps", "v1", True),
    ("jobs", "job", [], "Job", "batch", "v1", True),
    ("cronjobs", "cronjob", ["cj"], "CronJob", "batch", "v1", True),
    ("ingresses", "ingress", ["ing"], "Ingress", "networking.k8s.io", "v1", True),
    ("ingressclasses", "ingressclass", [], "IngressClass", "networking.k8s.io", "v1", False),
    ("networkpolicies", "networkpolicy", ["netpol"], "NetworkPolicy", "networking.k8s.io", "v1", True),
    ("roles", "role", [], "Role", "rbac.authorization.k8s.io", "v1", True),
    ("rolebindings", "rolebinding", [], "RoleBinding", "rbac.authorization.k8s.io", "v1", True),
    ("clusterroles", "clusterrole", [], "ClusterRole", "rbac.authorization.k8s.io", "v1", False),
    ("clusterrolebindings", "clusterrolebinding", [], "ClusterRoleBinding", "rbac.authorization.k8s.io", "v1", False),
    ("customresourcedefinitions", "customresourcedefinition", ["crd", "crds"], "CustomResourceDefinition",
     "apiextensions.k8s.io", "v1", False),
    ("storageclasses", "storageclass", ["sc"], "StorageClass", "storage.k8s.io", "v1", False),
    ("poddisruptionbudgets", "poddisruptionbudget", ["pdb"], "PodDisruptionBudget", "policy", "v1", True),
    ("horizontalpodautoscalers", "horizontalpodautoscaler", ["hpa"], "HorizontalPodAutoscaler", "autoscaling",
     "v2", True),
    ("priorityclasses", "priorityclass", ["pc"], "PriorityClass", "scheduling.k8s.io", "v1", False),
    ("validatingwebhookconfigurations", "validatingwebhookconfiguration", [], "ValidatingWebhookConfiguration",
     "admissionregistration.k8s.io", "v1", False),
    ("mutatingwebhookconfigurations", "mutatingwebhookconfiguration", [], "MutatingWebhookConfiguration",
     "admissionregistration.k8s.io", "v1", False),
]

# Conditions that apply sets on a new object when "readyOnApply" is on.
READY_CONDITIONS = {
    "Deployment": ["Available", "Progressing"],
    "StatefulSet": ["Ready"],
    "Pod": ["Ready", "Initialized", "ContainersReady", "PodScheduled"],
    "Job": ["Complete"],
    "CustomResourceDefinition": ["Established", "NamesAccepted"],
}
NO_STATUS_KINDS = {"Namespace", "Secret", "ConfigMap", "ServiceAccount", "Role", "RoleBinding", "ClusterRole",
                   "ClusterRoleBinding", "Event", "Endpoints", "StorageClass", "PriorityClass", "IngressClass",
                   "ValidatingWebhookConfiguration", "MutatingWebhookConfiguration", "NetworkPolicy", "Service"}


class RType(object):
    def __init__(self, plural, singular, shorts, kind, group, version, namespaced):
        self.plural, self.singular, self.shorts = plural, singular, shorts
        self.kind, self.group, self.version, self.namespaced = kind, group, version, namespaced

    @property
    def full(self):
        """plural with group, as the server names the type in messages ("deployments.apps")."""
        return self.plural + ("." + self.group if self.group else "")

    @property
    def short_name(self):
        """singular with group, as "-o name" and the verbs' output show the type."""
        return self.singular + ("." + self.group if self.group else "")

    @property
    def api_version(self):
        return (self.group + "/" if self.group else "") + self.version

    def words(self):
        w = {self.plural, self.singular, self.kind.lower()} | set(self.shorts)
        if self.group:
            w |= {x + "." + self.group for x in (self.plural, self.singular, self.kind.lower())}
            w.add(self.plural + "." + self.version + "." + self.group)
        return w


class Cluster(object):
    def __init__(self, data):
        self.data = data
        if "objects" not in data:
            data["objects"] = [self.new_object("v1", "Namespace", None, n) for n in ("default", "kube-system")]
            for o in data["objects"]:
                o["status"] = {"phase": "Active"}

    # --- types -----------------------------------------------------------------------------

    def types(self):
        out = [RType(*t) for t in BUILTIN]
        for o in self.data["objects"]:
            if o.get("kind") != "CustomResourceDefinition":
                continue
            spec = o.get("spec") or {}
            names = spec.get("names") or {}
            versions = spec.get("versions") or [{"name": spec.get("version", "v1")}]
            version = versions[0].get("name", "v1") if versions else "v1"
            out.append(RType(names.get("plural", ""), names.get("singular", names.get("kind", "").lower()),
                             names.get("shortNames") or [], names.get("kind", ""), spec.get("group", ""), version,
                             spec.get("scope", "Namespaced") == "Namespaced"))
        return out

    def type_for_word(self, word):
        w = word.lower()
        for t in self.types():
            if w in t.words():
                return t
        raise Fail('error: the server doesn\'t have a resource type "%s"' % word)

    def type_for_object(self, api_version, kind):
        group = api_version.rpartition("/")[0] if "/" in (api_version or "") else ""
        version = (api_version or "").rpartition("/")[2]
        for t in self.types():
            if t.kind == kind and t.group == group:
                return t
        return None

    # --- objects ---------------------------------------------------------------------------

    def new_object(self, api_version, kind, namespace, name):
        counter = self.data.get("nextUid", 1)
        self.data["nextUid"] = counter + 1
        md = {"name": name, "uid": "00000000-0000-0000-0000-%012d" % counter,
              "resourceVersion": str(counter), "creationTimestamp": NOW}
        if namespace is not None:
            md["namespace"] = namespace
        return {"apiVersion": api_version, "kind": kind, "metadata": md}

    def objects_of(self, t, namespace):
        out = []
        for o in self.data["objects"]:
            g = o.get("apiVersion", "").rpartition("/")[0] if "/" in o.get("apiVersion", "") else ""
            if o.get("kind") != t.kind or g != t.group:
                continue
            if t.namespaced and namespace is not None and o["metadata"].get("namespace") != namespace:
                continue
            out.append(o)
        return out

    def find(self, t, namespace, name):
        for o in self.objects_of(t, namespace):
            if o["metadata"].get("name") == name:
                return o
        return None

    def remove(self, obj):
        self.data["objects"] = [o for o in self.data["objects"] if o is not obj]
        if obj.get("kind") == "Namespace":
            ns = obj["metadata"]["name"]
            self.data["objects"] = [o for o in self.data["objects"] if o["metadata"].get("namespace") != ns]
        if obj.get("kind") == "CustomResourceDefinition":
            spec = obj.get("spec") or {}
            kind = (spec.get("names") or {}).get("kind")
            group = spec.get("group", "")
            self.data["objects"] = [o for o in self.data["objects"]
                                    if not (o.get("kind") == kind and o.get("apiVersion", "").startswith(group + "/"))]

    def namespace_exists(self, ns):
        return any(o.get("kind") == "Namespace" and o["metadata"].get("name") == ns for o in self.data["objects"])

    def not_found(self, t, name):
        return Fail('Error from server (NotFound): %s "%s" not found' % (t.full, name))

    def require_server(self):
        if self.data.get("serverReachable", True) is False:
            raise Fail("The connection to the server %s was refused - did you specify the right host or port?"
                       % self.data.get("clusterServer", "127.0.0.1:6443").replace("https://", ""))


def set_ready(obj):
    kind = obj.get("kind")
    if kind == "Namespace":
        obj["status"] = {"phase": "Active"}
    if kind in NO_STATUS_KINDS:
        return
    status = obj.setdefault("status", {})
    if kind == "Pod":
        status["phase"] = "Running"
    if kind == "PersistentVolumeClaim":
        status["phase"] = "Bound"
        return
    if kind in ("Deployment", "StatefulSet", "ReplicaSet"):
        replicas = (obj.get("spec") or {}).get("replicas", 1)
        status["replicas"] = replicas
        status["readyReplicas"] = replicas
        status["availableReplicas"] = replicas
    names = READY_CONDITIONS.get(kind, ["Ready"])
    conds = status.setdefault("conditions", [])
    for n in names:
        if not any(c.get("type") == n for c in conds):
            conds.append({"type": n, "status": "True", "lastTransitionTime": NOW})


# ---------------------------------------------------------------------------------------------
# JSONPath subset: {.a.b}, {.items[*].metadata.name}, {.x[0]}, {.x[?(@.name=='m')].image},
# {['key']}, {..name}; text outside braces is printed as it is.


def _jp_tokens(expr):
    toks = []
    i = 0
    e = expr.strip()
    if e.startswith("$"):
        e = e[1:]
    while i < len(e):
        c = e[i]
        if e.startswith("..", i):
            j = i + 2
            while j < len(e) and e[j] not in ".[":
                j += 1
            toks.append(("desc", e[i + 2:j]))
            i = j
        elif c == ".":
            j = i + 1
            while j < len(e) and e[j] not in ".[":
                j += 1
            if j > i + 1:
                toks.append(("key", e[i + 1:j]))
            i = j
        elif c == "[":
            j = e.index("]", i) if not e.startswith("[?(", i) else e.index(")]", i) + 1
            inner = e[i + 1:j]
            if inner in ("*", ""):
                toks.append(("all", None))
            elif inner.startswith("?("):
                toks.append(("filter", inner[2:-1]))
            elif inner[:1] in "'\"":
                toks.append(("key", inner[1:-1]))
            else:
                toks.append(("index", int(inner)))
            i = j + 1
        else:
            j = i
            while j < len(e) and e[j] not in ".[":
                j += 1
            toks.append(("key", e[i:j]))
            i = j
    return toks


def _jp_filter(item, cond):
    m = re.match(r"^@\.([\w.-]+)\s*(==|!=)\s*['\"]?(.*?)['\"]?$", cond.strip())
    if not m:
        m2 = re.match(r"^@\.([\w.-]+)$", cond.strip())
        if m2:
            return _jp_eval(item, [("key", k) for k in m2.group(1).split(".")]) != []
        return False
    vals = _jp_eval(item, [("key", k) for k in m.group(1).split(".")])
    v = vals[0] if vals else None
    eq = v is not None and str(v) == m.group(3)
    return eq if m.group(2) == "==" else not eq


def _jp_eval(value, toks):
    cur = [value]
    for kind, arg in toks:
        nxt = []
        for v in cur:
            if kind == "key":
                if isinstance(v, dict) and arg in v:
                    nxt.append(v[arg])
            elif kind == "index":
                if isinstance(v, list) and -len(v) <= arg < len(v):
                    nxt.append(v[arg])
            elif kind == "all":
                if isinstance(v, list):
                    nxt.extend(v)
                elif isinstance(v, dict):
                    nxt.extend(v.values())
            elif kind == "filter":
                if isinstance(v, list):
                    nxt.extend(x for x in v if _jp_filter(x, arg))
            elif kind == "desc":
                stack = [v]
                while stack:
                    x = stack.pop(0)
                    if isinstance(x, dict):
                        if arg in x:
                            nxt.append(x[arg])
                        stack.extend(x.values())
                    elif isinstance(x, list):
                        stack.extend(x)
        cur = nxt
    return cur


def jp_text(v):
    if isinstance(v, (dict, list)):
        return json.dumps(v, separators=(",", ":"))
    if v is True:
        return "true"
    if v is False:
        return "false"
    if v is None:
        return ""
    return str(v)


def jsonpath(template, value, missing_error=True):
    """Evaluates a kubectl JSONPath template; a missing key fails as kubectl does."""
    out = []
    i = 0
    while i < len(template):
        j = template.find("{", i)
        if j < 0:
            out.append(template[i:])
            break
        out.append(template[i:j])
        k = template.find("}", j)
        if k < 0:
            raise Fail("error: error parsing jsonpath %s, unclosed action" % template)
        expr = template[j + 1:k]
        toks = _jp_tokens(expr)
        vals = _jp_eval(value, toks)
        if not vals and missing_error and toks and toks[-1][0] == "key" and not any(t[0] in ("all", "filter", "desc") for t in toks):
            raise Fail("error: error executing jsonpath %s: Error executing template: %s is not found. "
                       "Printing more information for debugging the template:\n" % (json.dumps(template), toks[-1][1]))
        out.append(" ".join(jp_text(v) for v in vals))
        i = k + 1
    return "".join(out)


def sort_key_path(spec):
    s = spec.strip()
    if s.startswith("{") and s.endswith("}"):
        s = s[1:-1]
    if not s.startswith("."):
        s = "." + s
    return _jp_tokens(s)


# ---------------------------------------------------------------------------------------------
# Label selectors


def match_selector(labels, selector):
    labels = labels or {}
    for part in [p.strip() for p in selector.split(",") if p.strip()]:
        if "!=" in part:
            k, v = part.split("!=", 1)
            if labels.get(k.strip()) == v.strip():
                return False
        elif "==" in part or "=" in part:
            k, v = re.split("==?", part, 1)
            if labels.get(k.strip()) != v.strip():
                return False
        elif part.startswith("!"):
            if part[1:] in labels:
                return False
        elif part not in labels:
            return False
    return True


# ---------------------------------------------------------------------------------------------
# Verbs

GLOBAL = {"namespace": ("n", False), "context": (None, False), "kubeconfig": (None, False),
          "cluster": (None, False), "user": (None, False), "server": ("s", False), "token": (None, False),
          "request-timeout": (None, False), "v": ("v", False), "insecure-skip-tls-verify": (None, True),
          "as": (None, False), "as-group": (None, False), "cache-dir": (None, False),
          "certificate-authority": (None, False), "client-certificate": (None, False),
          "client-key": (None, False), "match-server-version": (None, True),
          "tls-server-name": (None, False), "username": (None, False), "password": (None, False),
          "warnings-as-errors": (None, True), "disable-compression": (None, True),
          "profile": (None, False), "profile-output": (None, False), "log-flush-frequency": (None, False),
          "vmodule": (None, False), "as-uid": (None, False)}


def _spec(**extra):
    d = dict(GLOBAL)
    d.update(extra)
    return d


def B(short=None):
    return (short, True)


def V(short=None):
    return (short, False)


PRINT = dict(output=V("o"), template=V(), **{"allow-missing-template-keys": B(), "show-managed-fields": B()})

SPECS = {
    "apply": _spec(all=B(), cascade=V(), filename=V("f"), force=B(), kustomize=V("k"), overwrite=B(), prune=B(),
                   recursive=B("R"), selector=V("l"), subresource=V(), timeout=V(), validate=V(), wait=B(),
                   **{"dry-run": V(), "field-manager": V(), "force-conflicts": B(), "grace-period": V(),
                      "openapi-patch": B(), "prune-allowlist": V(), "server-side": B()}, **PRINT),
    "get": _spec(filename=V("f"), kustomize=V("k"), raw=V(), recursive=B("R"), selector=V("l"), subresource=V(),
                 watch=B("w"), **{"all-namespaces": B("A"), "chunk-size": V(), "field-selector": V(),
                                  "ignore-not-found": B(), "label-columns": V("L"), "no-headers": B(),
                                  "output-watch-events": B(), "server-print": B(), "show-kind": B(),
                                  "show-labels": B(), "sort-by": V(), "watch-only": B()}, **PRINT),
    "wait": _spec(all=B(), filename=V("f"), local=B(), recursive=B("R"), selector=V("l"), timeout=V(),
                  **{"all-namespaces": B("A"), "field-selector": V(), "for": V()}, **PRINT),
    "describe": _spec(filename=V("f"), kustomize=V("k"), recursive=B("R"), selector=V("l"),
                      **{"all-namespaces": B("A"), "chunk-size": V(), "show-events": B()}),
    "logs": _spec(container=V("c"), follow=B("f"), previous=B("p"), prefix=B(), selector=V("l"), since=V(),
                  tail=V(), timestamps=B(), **{"all-containers": B(), "all-pods": B(), "ignore-errors": B(),
                                               "insecure-skip-tls-verify-backend": B(), "limit-bytes": V(),
                                               "max-log-requests": V(), "pod-running-timeout": V(),
                                               "since-time": V()}),
    "patch": _spec(filename=V("f"), kustomize=V("k"), local=B(), patch=V("p"), recursive=B("R"),
                   subresource=V(), type=V(), **{"dry-run": V(), "field-manager": V(), "patch-file": V()},
                   **PRINT),
    "delete": _spec(all=B(), cascade=V(), filename=V("f"), force=B(), interactive=B("i"), kustomize=V("k"),
                    now=B(), output=V("o"), raw=V(), recursive=B("R"), selector=V("l"), timeout=V(), wait=B(),
                    **{"all-namespaces": B("A"), "dry-run": V(), "field-selector": V(), "grace-period": V(),
                       "ignore-not-found": B()}),
    "create namespace": _spec(**{"dry-run": V(), "field-manager": V(), "save-config": B(), "validate": V()},
                              **PRINT),
    "create secret generic": _spec(type=V(), **{"append-hash": B(), "dry-run": V(), "field-manager": V(),
                                                "from-env-file": V(), "from-file": V(), "from-literal": V(),
                                                "save-config": B(), "validate": V()}, **PRINT),
    "port-forward": _spec(address=V(), **{"pod-running-timeout": V()}),
    "version": _spec(client=B(), output=V("o")),
    "config current-context": _spec(),
    "config view": _spec(flatten=B(), merge=B(), minify=B(), raw=B(), **PRINT),
    "config get-contexts": _spec(output=V("o"), **{"no-headers": B()}),
    "rollout restart": _spec(filename=V("f"), selector=V("l"), **{"field-manager": V()}, **PRINT),
}


def usage(verb):
    return "See 'kubectl %s --help' for usage." % verb


def find_verb(argv):
    """The verb words (e.g. "create secret generic") and the remaining arguments."""
    i = 0
    while i < len(argv):
        a = argv[i]
        if not a.startswith("-"):
            break
        takes_value = a in ("-n", "-s", "-v") or (
            a.startswith("--") and "=" not in a and a[2:] in GLOBAL and not GLOBAL[a[2:]][1])
        i += 2 if takes_value else 1
    if i >= len(argv):
        return "", argv
    words = [argv[i]]
    rest = argv[:i] + argv[i + 1:]
    depth = {"create": 1, "config": 1, "rollout": 1}.get(words[0], 0)
    while depth:
        depth -= 1
        k = next((k for k in range(i, len(rest)) if not rest[k].startswith("-")), None)
        if k is None:
            break
        w = rest.pop(k)
        words.append("namespace" if words == ["create"] and w == "ns" else w)
        if words == ["create", "secret"]:
            depth += 1
    return " ".join(words), rest


def type_and_names(cluster, args):
    """Resource arguments: "type", "type name...", "type/name ..."."""
    if not args:
        raise Fail("You must specify the type of resource to get. Use \"kubectl api-resources\" for a complete "
                   "list of supported resources.")
    pairs = []
    if "/" in args[0]:
        for a in args:
            if "/" not in a:
                raise Fail("error: there is no need to specify a resource type as a separate argument when "
                           "passing arguments in resource/name form (e.g. 'kubectl get resource/<resource_name>' "
                           "instead of 'kubectl get resource resource/<resource_name>'")
            w, _, n = a.partition("/")
            pairs.append((cluster.type_for_word(w), n))
        return pairs
    types = [cluster.type_for_word(w) for w in args[0].split(",")]
    names = args[1:]
    if names and len(types) > 1:
        raise Fail("error: arguments in resource/name form must have a single resource and name")
    for t in types:
        if names:
            pairs.extend((t, n) for n in names)
        else:
            pairs.append((t, None))
    return pairs


class Ctx(object):
    def __init__(self, cluster, flags):
        self.cluster = cluster
        self.flags = flags
        self.ns = flags.get("namespace") or cluster.data.get("namespace") or "default"


def list_objects(ctx, t, flags):
    all_ns = flags.bool("all-namespaces")
    objs = ctx.cluster.objects_of(t, None if all_ns else ctx.ns)
    sel = flags.get("selector")
    if sel:
        objs = [o for o in objs if match_selector(o["metadata"].get("labels"), sel)]
    return objs


def sort_objects(objs, spec):
    toks = sort_key_path(spec)

    def key(o):
        v = _jp_eval(o, toks)
        v = v[0] if v else ""
        return (0, v, "") if isinstance(v, (int, float)) and not isinstance(v, bool) else (1, 0, str(v))
    return sorted(objs, key=key)


def as_list(items):
    return {"apiVersion": "v1", "items": items, "kind": "List", "metadata": {"resourceVersion": ""}}


def print_objects(ctx, objs, output, single, type_of):
    out = sys.stdout
    if output in ("json",):
        v = objs[0] if single else as_list(objs)
        out.write(json.dumps(v, indent=4, sort_keys=True) + "\n")
    elif output == "yaml":
        v = objs[0] if single else as_list(objs)
        out.write(yaml_dump(v, indent_seq=False, sort_keys=True))
    elif output == "name":
        for o in objs:
            out.write("%s/%s\n" % (type_of(o).short_name, o["metadata"]["name"]))
    elif output.startswith("jsonpath=") or output.startswith("jsonpath-as-json="):
        tpl = output.partition("=")[2]
        v = objs[0] if single else as_list(objs)
        out.write(jsonpath(tpl, v))
    elif output.startswith("custom-columns="):
        cols = [c.partition(":") for c in output.partition("=")[2].split(",")]
        out.write("   ".join(c[0] for c in cols).rstrip() + "\n")
        for o in objs:
            vals = []
            for _, _, path in cols:
                r = _jp_eval(o, sort_key_path(path))
                vals.append(",".join(jp_text(x) for x in r) if r else "<none>")
            out.write("   ".join(vals).rstrip() + "\n")
    elif output in ("", "wide"):
        if not ctx.flags.bool("no-headers"):
            out.write("NAME" + ("   STATUS" if objs and objs[0].get("kind") in ("Pod", "PersistentVolumeClaim", "Namespace") else "") + "\n")
        for o in objs:
            st = (o.get("status") or {}).get("phase")
            out.write(o["metadata"]["name"] + ("   " + st if st else "") + "\n")
    else:
        raise Fail('error: unable to match a printer suitable for the output format "%s", allowed formats are: '
                   'custom-columns,custom-columns-file,go-template,go-template-file,json,jsonpath,jsonpath-as-json,'
                   'jsonpath-file,name,template,templatefile,wide,yaml' % output)


def cmd_get(ctx, args):
    flags = ctx.flags
    c = ctx.cluster
    c.require_server()
    pairs = type_and_names(c, args)
    output = flags.get("output", "")
    ignore = flags.bool("ignore-not-found")
    found = []
    errors = []
    named = any(n is not None for _, n in pairs)
    for t, n in pairs:
        if n is None:
            found.extend(list_objects(ctx, t, flags))
        else:
            o = c.find(t, ctx.ns, n)
            if o is None:
                if not ignore:
                    errors.append(c.not_found(t, n).message)
            else:
                found.append(o)
    if flags.get("sort-by"):
        found = sort_objects(found, flags.get("sort-by"))
    single = named and len(pairs) == 1 and len(found) == 1
    if found or output in ("json", "yaml") and not named:
        print_objects(ctx, [copy.deepcopy(o) for o in found], output, single,
                      lambda o: c.type_for_word(o["kind"]))
    elif not named and not ignore:
        where = "" if flags.bool("all-namespaces") or not pairs[0][0].namespaced else " in %s namespace" % ctx.ns
        sys.stderr.write("No resources found%s.\n" % where)
    if errors:
        raise Fail("\n".join(errors))
    return 0


def parse_for(spec):
    if spec == "delete":
        return ("delete", None, None)
    if spec == "create":
        return ("create", None, None)
    if spec.startswith("condition="):
        body = spec[len("condition="):]
        name, eq, value = body.partition("=")
        return ("condition", name, value if eq else "True")
    if spec.startswith("jsonpath="):
        body = spec[len("jsonpath="):]
        if body.startswith("'") or body.startswith("{"):
            body = body.strip("'")
        m = re.match(r"^(\{[^}]*\}|[^=]+)(?:=(.*))?$", body)
        if not m:
            raise Fail("error: unrecognized condition: \"%s\"" % spec)
        return ("jsonpath", m.group(1), m.group(2))
    raise Fail("error: unrecognized condition: \"%s\"" % spec)


DURATION_UNITS = {"ns": 1, "us": 10 ** 3, "ms": 10 ** 6, "s": 10 ** 9, "m": 60 * 10 ** 9, "h": 3600 * 10 ** 9}


def duration_ns(text):
    """The size of a duration text in nanoseconds (sign ignored), exactly."""
    total = Fraction(0)
    for number, unit in re.findall(r"([0-9]+(?:\.[0-9]+)?)(ns|us|ms|s|m|h)", text):
        total += Fraction(number) * DURATION_UNITS[unit]
    return int(total)


def cmd_wait(ctx, args):
    c = ctx.cluster
    c.require_server()
    spec = ctx.flags.get("for")
    if not spec:
        raise Fail("error: --for must be specified")
    kind, what, value = parse_for(spec)
    timeout = ctx.flags.get("timeout", "30s")
    if timeout != "0" and not re.match(r"^-?([0-9]+(\.[0-9]+)?(ns|us|ms|s|m|h))+$", timeout):
        raise Fail('error: invalid argument "%s" for "--timeout" flag: time: missing unit in duration "%s"'
                   % (timeout, timeout))
    if duration_ns(timeout) > 2 ** 63 - 1:
        # Durations are nanoseconds in 64 bits.
        raise Fail('error: invalid argument "%s" for "--timeout" flag: time: invalid duration "%s"'
                   % (timeout, timeout))
    pairs = type_and_names(c, args)
    if all(n is None for _, n in pairs) and not ctx.flags.bool("all") and not ctx.flags.get("selector"):
        raise Fail("error: resource(s) were provided, but no name, label selector, or --all flag specified")
    failed = False
    for t, n in pairs:
        objs = [c.find(t, ctx.ns, n)] if n is not None else list_objects(ctx, t, ctx.flags)
        if n is not None and objs[0] is None:
            if kind == "delete":
                continue
            raise c.not_found(t, n)
        if n is None and not objs:
            raise Fail("error: no matching resources found")
        for o in objs:
            name = "%s/%s" % (t.short_name, o["metadata"]["name"])
            if kind == "condition":
                conds = (o.get("status") or {}).get("conditions") or []
                met = any(str(x.get("type", "")).lower() == what.lower() and str(x.get("status")) .lower() == value.lower() for x in conds)
            elif kind == "jsonpath":
                tpl = what if what.startswith("{") else "{" + what + "}"
                got = jsonpath(tpl, o, missing_error=False)
                met = got == value if value is not None else got != ""
            elif kind == "create":
                met = True
            else:
                met = False
            if met:
                sys.stdout.write("%s condition met\n" % name)
            else:
                sys.stdout.flush()
                sys.stderr.write("error: timed out waiting for the condition on %s/%s\n" % (t.plural, o["metadata"]["name"]))
                failed = True
    return 1 if failed else 0


def load_manifests(path):
    if path == "-":
        text = sys.stdin.read()
    else:
        if not os.path.exists(path):
            raise Fail('error: the path "%s" does not exist' % path)
        with open(path, encoding="utf-8") as f:
            text = f.read()
    try:
        docs = yaml_load_all(text)
    except YamlError as e:
        raise Fail('error: error parsing %s: %s' % (path, e))
    out = []
    for d in docs:
        d = plain(d)
        if d is None:
            continue
        if isinstance(d, dict) and d.get("kind") == "List":
            out.extend(d.get("items") or [])
        else:
            out.append(d)
    return out


def merge_patch(target, patch):
    if not isinstance(patch, dict):
        return copy.deepcopy(patch)
    if not isinstance(target, dict):
        target = {}
    out = dict(target)
    for k, v in patch.items():
        if v is None:
            out.pop(k, None)
        else:
            out[k] = merge_patch(out.get(k), v)
    return out


def cmd_apply(ctx, args):
    c = ctx.cluster
    flags = ctx.flags
    files = flags.all("filename")
    if not files:
        raise Fail("error: must specify one of -f and -k")
    if args:
        raise Fail("error: Unexpected args: %s\nSee 'kubectl apply -h' for help and examples" % json.dumps(args).replace(",", ""))
    c.require_server()
    server_side = flags.bool("server-side")
    dry = flags.get("dry-run", "none")
    out_fmt = flags.get("output", "")
    for path in files:
        for doc in load_manifests(path):
            if not isinstance(doc, dict) or not doc.get("kind") or not doc.get("apiVersion"):
                raise Fail("error: error validating \"%s\": error validating data: [apiVersion not set, kind not set]; "
                           "if you choose to ignore these errors, turn validation off with --validate=false" % path)
            md = doc.setdefault("metadata", {}) or {}
            doc["metadata"] = md
            name = md.get("name")
            t = c.type_for_object(doc["apiVersion"], doc["kind"])
            if t is None:
                raise Fail('error: resource mapping not found for name: "%s" namespace: "%s" from "%s": no matches for '
                           'kind "%s" in version "%s"\nensure CRDs are installed first'
                           % (name or "", md.get("namespace", "") if md.get("namespace") else ctx.ns if ctx.flags.has("namespace") else "", path, doc["kind"], doc["apiVersion"]))
            if not name:
                raise Fail("error: error when retrieving current configuration of:\nResource: \"%s\", Name: \"\", "
                           "Namespace: \"%s\"\nfrom server for: \"%s\": resource name may not be empty"
                           % (t.full, ctx.ns, path))
            ns = None
            if t.namespaced:
                ns = md.get("namespace") or ctx.ns
                if flags.has("namespace") and md.get("namespace") and md["namespace"] != flags.get("namespace"):
                    raise Fail("error: the namespace from the provided object \"%s\" does not match the namespace "
                               "\"%s\". You must pass '--namespace=%s' to perform this operation."
                               % (md["namespace"], flags.get("namespace"), md["namespace"]))
                if not c.namespace_exists(ns):
                    raise Fail('Error from server (NotFound): error when creating "%s": namespaces "%s" not found'
                               % (path, ns))
                md["namespace"] = ns
            else:
                md.pop("namespace", None)
            old = c.find(t, ns, name)
            label = "%s/%s" % (t.short_name, name)
            if dry not in ("none", ""):
                word = "serverside-applied" if server_side else ("configured" if old else "created")
                sys.stdout.write("%s %s (%s dry run)\n" % (label, word, dry))
                continue
            if old is None:
                obj = c.new_object(doc["apiVersion"], doc["kind"], ns, name)
                for k, v in doc.items():
                    if k != "metadata":
                        obj[k] = v
                for k, v in md.items():
                    obj["metadata"][k] = v
                obj["metadata"]["generation"] = 1
                if c.data.get("readyOnApply", True) and "status" not in doc:
                    set_ready(obj)
                c.data["objects"].append(obj)
                word = "serverside-applied" if server_side else "created"
            else:
                before = json.dumps(old, sort_keys=True)
                keep_md = {k: old["metadata"][k] for k in ("uid", "creationTimestamp", "resourceVersion",
                                                          "generation", "deletionTimestamp") if k in old["metadata"]}
                status = old.get("status")
                for k in list(old.keys()):
                    if k not in ("metadata", "status"):
                        del old[k]
                for k, v in doc.items():
                    if k != "metadata":
                        old[k] = v
                new_md = dict(md)
                new_md.update(keep_md)
                old["metadata"] = new_md
                if status is not None and "status" not in doc:
                    old["status"] = status
                changed = json.dumps(old, sort_keys=True) != before
                if changed:
                    old["metadata"]["generation"] = old["metadata"].get("generation", 1) + 1
                word = "serverside-applied" if server_side else ("configured" if changed else "unchanged")
            if out_fmt == "name":
                sys.stdout.write(label + "\n")
            else:
                sys.stdout.write("%s %s\n" % (label, word))
    return 0


def cmd_delete(ctx, args):
    c = ctx.cluster
    flags = ctx.flags
    c.require_server()
    pairs = type_and_names(c, args)
    if all(n is None for _, n in pairs) and not flags.bool("all") and not flags.get("selector"):
        raise Fail("error: resource(s) were provided, but no name was specified")
    force = flags.bool("force")
    if not re.match(r"^-?[0-9]+$", flags.get("grace-period", "-1")):
        raise Fail('Error: invalid argument "%s" for "--grace-period" flag: strconv.ParseInt: parsing "%s": '
                   'invalid syntax\n%s' % (flags.get("grace-period"), flags.get("grace-period"), usage("delete")))
    wait = flags.bool("wait", True)
    ignore = flags.bool("ignore-not-found")
    if force:
        sys.stderr.write("Warning: Immediate deletion does not wait for confirmation that the running resource "
                         "has been terminated. The resource may continue to run on the cluster indefinitely.\n")
    errors = []
    stuck = []
    for t, n in pairs:
        objs = [c.find(t, ctx.ns, n)] if n is not None else list_objects(ctx, t, flags)
        if n is not None and objs[0] is None:
            if not ignore:
                errors.append(c.not_found(t, n).message)
            continue
        for o in objs:
            name = o["metadata"]["name"]
            if flags.get("dry-run", "none") not in ("none", ""):
                sys.stdout.write('%s "%s" deleted (%s dry run)\n' % (t.short_name, name, flags.get("dry-run")))
                continue
            if o["metadata"].get("finalizers"):
                o["metadata"]["deletionTimestamp"] = NOW
                stuck.append((t, name))
            else:
                c.remove(o)
            sys.stdout.write('%s "%s" %sdeleted\n' % (t.short_name, name, "force " if force else ""))
    if stuck and wait:
        sys.stdout.flush()
        for t, name in stuck:
            errors.append("error: timed out waiting for the condition on %s/%s" % (t.plural, name))
    if errors:
        raise Fail("\n".join(errors))
    return 0


def cmd_patch(ctx, args):
    c = ctx.cluster
    flags = ctx.flags
    c.require_server()
    pairs = type_and_names(c, args)
    text = flags.get("patch")
    if flags.get("patch-file"):
        with open(flags.get("patch-file"), encoding="utf-8") as f:
            text = f.read()
    if not text:
        raise Fail("error: must specify --patch or --patch-file containing the contents of the patch")
    ptype = flags.get("type", "strategic")
    if ptype not in ("json", "merge", "strategic"):
        raise Fail('error: --type must be one of [json merge strategic], not "%s"' % ptype)
    try:
        patch = json.loads(text)
    except ValueError:
        try:
            docs = yaml_load_all(text)
            patch = plain(docs[0]) if docs else None
        except YamlError as e:
            raise Fail("error: unable to parse \"%s\": %s" % (text, e))
    for t, n in pairs:
        if n is None:
            raise Fail("error: resource name may not be empty")
        o = c.find(t, ctx.ns, n)
        if o is None:
            raise c.not_found(t, n)
        before = json.dumps(o, sort_keys=True)
        if ptype == "json":
            new = json_patch(o, patch)
        else:
            new = merge_patch(o, patch)
        o.clear()
        o.update(new)
        label = "%s/%s" % (t.short_name, n)
        if json.dumps(o, sort_keys=True) == before:
            sys.stdout.write("%s patched (no change)\n" % label)
        else:
            sys.stdout.write("%s patched\n" % label)
        if o["metadata"].get("deletionTimestamp") and not o["metadata"].get("finalizers"):
            c.remove(o)
    return 0


def json_patch(obj, ops):
    obj = copy.deepcopy(obj)
    for op in ops:
        parts = [p.replace("~1", "/").replace("~0", "~") for p in op["path"].split("/")[1:]]
        parent = obj
        for p in parts[:-1]:
            parent = parent[int(p)] if isinstance(parent, list) else parent[p]
        last = parts[-1] if parts else None
        kind = op["op"]
        if kind in ("add", "replace"):
            if isinstance(parent, list):
                if last == "-":
                    parent.append(op["value"])
                elif kind == "add":
                    parent.insert(int(last), op["value"])
                else:
                    parent[int(last)] = op["value"]
            else:
                parent[last] = op["value"]
        elif kind == "remove":
            if isinstance(parent, list):
                del parent[int(last)]
            else:
                parent.pop(last, None)
    return obj


def cmd_describe(ctx, args):
    c = ctx.cluster
    c.require_server()
    pairs = type_and_names(c, args)
    objs = []
    for t, n in pairs:
        if n is None:
            objs.extend((t, o) for o in list_objects(ctx, t, ctx.flags))
        else:
            o = c.find(t, ctx.ns, n)
            if o is None:
                raise c.not_found(t, n)
            objs.append((t, o))
    if not objs:
        sys.stderr.write("No resources found in %s namespace.\n" % ctx.ns)
    for k, (t, o) in enumerate(objs):
        md = o["metadata"]
        if k:
            sys.stdout.write("\n\n")
        labels = md.get("labels") or {}
        annotations = md.get("annotations") or {}
        sys.stdout.write("Name:         %s\n" % md["name"])
        if t.namespaced:
            sys.stdout.write("Namespace:    %s\n" % md.get("namespace", ""))
        sys.stdout.write("Labels:       %s\n" % ("\n              ".join("%s=%s" % kv for kv in labels.items()) or "<none>"))
        sys.stdout.write("Annotations:  %s\n" % ("\n              ".join("%s: %s" % kv for kv in annotations.items()) or "<none>"))
        sys.stdout.write("API Version:  %s\nKind:         %s\n" % (o.get("apiVersion"), o.get("kind")))
        for key in ("spec", "data", "status"):
            if key in o:
                sys.stdout.write("%s:\n" % key.capitalize())
                body = yaml_dump(o[key], indent_seq=False, sort_keys=True)
                sys.stdout.write("".join("  " + ln + "\n" for ln in body.rstrip("\n").split("\n")))
        events = [e for e in c.objects_of(c.type_for_word("events"), md.get("namespace"))
                  if (e.get("involvedObject") or {}).get("name") == md["name"]]
        if events:
            sys.stdout.write("Events:\n  Type    Reason   Message\n")
            for e in events:
                sys.stdout.write("  %s  %s  %s\n" % (e.get("type", "Normal"), e.get("reason", ""), e.get("message", "")))
        else:
            sys.stdout.write("Events:       <none>\n")
    return 0


def cmd_logs(ctx, args):
    c = ctx.cluster
    c.require_server()
    if not args:
        raise Fail("error: expected 'logs [-f] [-p] (POD | TYPE/NAME) [-c CONTAINER]'.\nPOD or TYPE/NAME is a required argument for the logs command\n"
                   "See 'kubectl logs -h' for help and examples")
    target = args[0]
    pods = c.type_for_word("pods")
    if "/" in target:
        w, _, n = target.partition("/")
        t = c.type_for_word(w)
        if t.kind == "Pod":
            pod = c.find(pods, ctx.ns, n)
            if pod is None:
                raise c.not_found(pods, n)
        else:
            if c.find(t, ctx.ns, n) is None:
                raise c.not_found(t, n)
            cand = [p for p in c.objects_of(pods, ctx.ns) if p["metadata"]["name"].startswith(n)]
            if not cand:
                raise Fail("error: no pods found for %s/%s" % (t.short_name, n))
            pod = cand[0]
    else:
        pod = c.find(pods, ctx.ns, target)
        if pod is None:
            raise c.not_found(pods, target)
    text = (c.data.get("logs") or {}).get("%s/%s" % (ctx.ns, pod["metadata"]["name"]), "")
    sys.stdout.write(text)
    return 0


def cmd_create_namespace(ctx, args):
    c = ctx.cluster
    if len(args) != 1:
        raise Fail("error: exactly one NAME is required, got %d\nSee 'kubectl create namespace -h' for help and examples" % len(args))
    name = args[0]
    dry = ctx.flags.get("dry-run", "none")
    obj = {"apiVersion": "v1", "kind": "Namespace", "metadata": {"creationTimestamp": None, "name": name},
           "spec": {}, "status": {}}
    if dry == "client":
        return print_created(ctx, obj, "namespace/%s created (dry run)" % name)
    c.require_server()
    if c.namespace_exists(name):
        raise Fail('Error from server (AlreadyExists): namespaces "%s" already exists' % name)
    o = c.new_object("v1", "Namespace", None, name)
    o["spec"] = {"finalizers": ["kubernetes"]}
    o["status"] = {"phase": "Active"}
    c.data["objects"].append(o)
    return print_created(ctx, o, "namespace/%s created" % name)


def print_created(ctx, obj, line):
    out = ctx.flags.get("output", "")
    if out == "yaml":
        sys.stdout.write(yaml_dump(obj, indent_seq=False, sort_keys=True))
    elif out == "json":
        sys.stdout.write(json.dumps(obj, indent=4, sort_keys=True) + "\n")
    elif out == "name":
        sys.stdout.write(line.split(" ")[0] + "\n")
    elif out == "":
        sys.stdout.write(line + "\n")
    else:
        raise Fail('error: unable to match a printer suitable for the output format "%s"' % out)
    return 0


def cmd_create_secret_generic(ctx, args):
    c = ctx.cluster
    if len(args) != 1:
        raise Fail("error: exactly one NAME is required, got %d\nSee 'kubectl create secret generic -h' for help and examples" % len(args))
    name = args[0]
    data = {}
    for spec in ctx.flags.all("from-file"):
        key, eq, path = spec.partition("=")
        if not eq:
            path, key = spec, os.path.basename(spec)
        if not os.path.isfile(path):
            raise Fail("error: error reading %s: no such file or directory" % path)
        with open(path, "rb") as f:
            data[key] = b64(f.read())
    for spec in ctx.flags.all("from-literal"):
        key, eq, value = spec.partition("=")
        if not eq:
            raise Fail("error: invalid literal source %s, expected key=value" % spec)
        data[key] = b64(value)
    obj = {"apiVersion": "v1", "kind": "Secret", "metadata": {"creationTimestamp": None, "name": name,
                                                               "namespace": ctx.ns}}
    if data:
        obj["data"] = data
    if ctx.flags.get("type"):
        obj["type"] = ctx.flags.get("type")
    if ctx.flags.get("dry-run", "none") == "client":
        return print_created(ctx, obj, "secret/%s created (dry run)" % name)
    c.require_server()
    t = c.type_for_word("secret")
    if not c.namespace_exists(ctx.ns):
        raise Fail('error: failed to create secret namespaces "%s" not found' % ctx.ns)
    if c.find(t, ctx.ns, name):
        raise Fail('error: failed to create secret secrets "%s" already exists' % name)
    o = c.new_object("v1", "Secret", ctx.ns, name)
    o["data"] = data
    o["type"] = obj.get("type", "Opaque")
    c.data["objects"].append(o)
    return print_created(ctx, o, "secret/%s created" % name)


def cmd_version(ctx, args):
    c = ctx.cluster
    ver = c.data.get("version") or {}
    client = ver.get("client", "v1.32.0")
    server = ver.get("server", "v1.31.2")
    out = ctx.flags.get("output", "")
    if args:
        raise Fail("error: unknown command %s" % json.dumps(args[0]))
    body = {"clientVersion": {"gitVersion": client, "major": "1", "minor": client.split(".")[1],
                              "platform": "linux/amd64"}, "kustomizeVersion": "v5.5.0"}
    reachable = c.data.get("serverReachable", True) is not False
    if not ctx.flags.bool("client") and reachable:
        body["serverVersion"] = {"gitVersion": server, "major": "1", "minor": server.split(".")[1],
                                 "platform": "linux/amd64"}
    if out == "json":
        sys.stdout.write(json.dumps(body, indent=2) + "\n")
    elif out == "yaml":
        sys.stdout.write(yaml_dump(body, indent_seq=False))
    elif out == "":
        sys.stdout.write("Client Version: %s\nKustomize Version: v5.5.0\n" % client)
        if "serverVersion" in body:
            sys.stdout.write("Server Version: %s\n" % server)
    else:
        raise Fail("error: --output must be 'yaml' or 'json'")
    if not ctx.flags.bool("client") and not reachable:
        sys.stdout.flush()
        c.require_server()
    return 0


def cmd_config_current_context(ctx, args):
    cur = ctx.cluster.data.get("context", "fake-context")
    if not cur:
        raise Fail("error: current-context is not set")
    sys.stdout.write(cur + "\n")
    return 0


def kubeconfig(ctx):
    cur = ctx.cluster.data.get("context", "fake-context")
    server = ctx.cluster.data.get("clusterServer", "https://127.0.0.1:6443")
    return {"apiVersion": "v1",
            "clusters": [{"cluster": {"certificate-authority-data": "DATA+OMITTED", "server": server},
                          "name": cur}],
            "contexts": [{"context": {"cluster": cur, "user": cur}, "name": cur}],
            "current-context": cur, "kind": "Config", "preferences": {},
            "users": [{"name": cur, "user": {"token": "REDACTED"}}]}


def cmd_config_view(ctx, args):
    cfg = kubeconfig(ctx)
    out = ctx.flags.get("output", "yaml")
    if out == "json":
        sys.stdout.write(json.dumps(cfg, indent=4) + "\n")
    elif out.startswith("jsonpath="):
        sys.stdout.write(jsonpath(out.partition("=")[2], cfg))
    else:
        sys.stdout.write(yaml_dump(cfg, indent_seq=False))
    return 0


def cmd_config_get_contexts(ctx, args):
    cur = ctx.cluster.data.get("context", "fake-context")
    if ctx.flags.get("output") == "name":
        sys.stdout.write(cur + "\n")
    else:
        sys.stdout.write("CURRENT   NAME   CLUSTER   AUTHINFO   NAMESPACE\n*         %s   %s   %s\n" % (cur, cur, cur))
    return 0


def cmd_rollout_restart(ctx, args):
    c = ctx.cluster
    c.require_server()
    for t, n in type_and_names(c, args):
        o = c.find(t, ctx.ns, n)
        if o is None:
            raise c.not_found(t, n)
        sys.stdout.write("%s/%s restarted\n" % (t.short_name, n))
    return 0


def pump(a, b):
    try:
        while True:
            r, _, _ = select.select([a, b], [], [])
            for s in r:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    except OSError:
        pass
    finally:
        for s in (a, b):
            try:
                s.close()
            except OSError:
                pass


def cmd_port_forward(ctx, args):
    c = ctx.cluster
    c.require_server()
    if len(args) < 2:
        raise Fail("error: TYPE/NAME and list of ports are required for port-forward\nSee 'kubectl port-forward -h' for help and examples")
    target = args[0]
    if "/" in target:
        w, _, n = target.partition("/")
        t = c.type_for_word(w)
    else:
        t, n = c.type_for_word("pod"), target
    if c.find(t, ctx.ns, n) is None:
        raise c.not_found(t, n)
    table = c.data.get("portForward") or {}
    dest = table.get("%s/%s/%s" % (ctx.ns, t.plural, n)) or table.get("*")
    if not dest:
        raise Fail("error: unable to forward port because pod is not running. Current status=Pending")
    host, _, dport = dest.rpartition(":")
    addresses = []
    for a in ctx.flags.all("address") or ["localhost"]:
        addresses.extend(x.strip() for x in a.split(","))
    chatter = int(c.data.get("portForwardChatter") or 0)
    line = ("Handling connection for %s\n" % args[1].partition(":")[0]).encode()
    chunk = line * (65536 // len(line))
    for _ in range(chatter * 16):
        os.write(1, chunk)
    listeners = []
    mappings = []
    for spec in args[1:]:
        local, _, remote = spec.partition(":")
        remote = remote or local
        for addr in addresses:
            if addr not in ("127.0.0.1", "localhost"):
                raise Fail("error: the fake only binds 127.0.0.1, not %s" % addr)
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(("127.0.0.1", int(local or 0)))
            except OSError as e:
                raise Fail("Unable to listen on port %s: Listeners failed to create with the following errors: "
                           "[unable to create listener: Error listen tcp4 127.0.0.1:%s: bind: %s]\n"
                           "error: unable to listen on any of the requested ports: [{%s %s}]"
                           % (local, local, e.strerror, local, remote))
            s.listen(16)
            listeners.append(s)
            mappings.append((s, remote))
            sys.stdout.write("Forwarding from 127.0.0.1:%d -> %s\n" % (s.getsockname()[1], remote))
    sys.stdout.flush()

    def serve(listener):
        while True:
            conn, _ = listener.accept()
            sys.stdout.write("Handling connection for %d\n" % listener.getsockname()[1])
            sys.stdout.flush()
            try:
                up = socket.create_connection((host, int(dport)))
            except OSError as e:
                sys.stderr.write("E0101 portforward.go:413] an error occurred forwarding %d -> %s: %s\n"
                                 % (listener.getsockname()[1], dport, e))
                conn.close()
                continue
            threading.Thread(target=pump, args=(conn, up), daemon=True).start()

    threads = [threading.Thread(target=serve, args=(s,), daemon=True) for s, _ in mappings]
    for th in threads:
        th.start()
    while chatter:
        os.write(1, chunk)
    for th in threads:
        th.join()
    return 0


VERBS = {
    "get": cmd_get, "wait": cmd_wait, "apply": cmd_apply, "delete": cmd_delete, "patch": cmd_patch,
    "describe": cmd_describe, "logs": cmd_logs, "create namespace": cmd_create_namespace,
    "create secret generic": cmd_create_secret_generic, "version": cmd_version,
    "config current-context": cmd_config_current_context, "config view": cmd_config_view,
    "config get-contexts": cmd_config_get_contexts, "rollout restart": cmd_rollout_restart,
    "port-forward": cmd_port_forward,
}
READ_ONLY = {"get", "wait", "describe", "logs", "version", "config current-context", "config view",
             "config get-contexts", "port-forward"}


def run(argv, tool="kubectl"):
    verb, rest = find_verb(argv)
    if verb not in VERBS:
        if verb == "":
            sys.stdout.write("%s controls the Kubernetes cluster manager.\n" % tool)
            return 0
        raise Fail('error: unknown command "%s" for "%s"' % (verb.split(" ")[0] if " " not in verb else verb, tool))
    flags = parse_flags(rest, SPECS[verb], usage(verb))
    if verb == "port-forward":
        # Keep no lock while forwarding: read the state once.
        with State(write=False) as st:
            cluster = Cluster(st.data)
        return VERBS[verb](Ctx(cluster, flags), flags.args)
    with State(write=verb not in READ_ONLY) as st:
        cluster = Cluster(st.data)
        return VERBS[verb](Ctx(cluster, flags), flags.args)
