#!/usr/bin/env python3
"""Every function and variable that an installed header declares without
defining it must be exported by the shared library: otherwise a host compiles
against the header and then fails to link.

usage: header_exports.py INCLUDE_DIR UMBRELLA_HEADER LIBRARY
"""
import json
import os
import subprocess
import sys

include_dir, umbrella, library = sys.argv[1:4]
include_dir = os.path.realpath(include_dir)

ast = json.loads(subprocess.run(
    ["clang++", "-std=c++20", "-x", "c++", "-I", include_dir, "-Xclang", "-ast-dump=json", "-fsyntax-only", umbrella],
    check=True, capture_output=True, text=True).stdout)

declared = {}  # mangled name -> (name, header)
defined = set()


def has_body(node):
    return any(c.get("kind") == "CompoundStmt" for c in node.get("inner", []))


def walk(node, path, in_template, in_class=False):
    loc = node.get("loc", {})
    path = loc.get("file") or loc.get("expansionLoc", {}).get("file") or path
    kind = node.get("kind", "")
    if kind == "FriendDecl":
        return path  # a friend declaration alone gives a host nothing to call
    if kind in ("ClassTemplateDecl", "FunctionTemplateDecl", "ClassTemplatePartialSpecializationDecl"):
        in_template = True
    internal = node.get("storageClass") == "static" and not in_class
    mangled = node.get("mangledName")
    ours = path and os.path.realpath(path).startswith(include_dir + os.sep)
    if mangled and ours and not in_template and not internal and not node.get("isImplicit"):
        if kind in ("FunctionDecl", "CXXMethodDecl", "CXXConstructorDecl", "CXXDestructorDecl",
                    "CXXConversionDecl"):
            if has_body(node) or node.get("inline") or node.get("constexpr") or node.get("pure") \
                    or node.get("explicitlyDeleted") or node.get("explicitlyDefaulted"):
                defined.add(mangled)
            else:
                declared.setdefault(mangled, (node.get("name"), os.path.relpath(path, include_dir)))
        elif kind == "VarDecl" and node.get("storageClass") in ("extern", "static") and "init" not in node \
                and not node.get("constexpr") and not node.get("inline"):
            declared.setdefault(mangled, (node.get("name"), os.path.relpath(path, include_dir)))
    in_class = kind in ("CXXRecordDecl", "ClassTemplateSpecializationDecl")
    for child in node.get("inner", []):
        path = walk(child, path, in_template, in_class) or path
    return path


walk(ast, None, False)

exported = set()
for line in subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True,
                           text=True).stdout.splitlines():
    parts = line.split()
    if len(parts) >= 3:
        exported.add(parts[2].split("@")[0])


def variants(m):
    # A constructor or destructor is emitted as its complete and base variants.
    yield m
    for a, b in (("C1E", "C2E"), ("D1E", "D2E"), ("C1E", "C4E"), ("D1E", "D0E")):
        if a in m:
            yield m.replace(a, b)


missing = sorted((h, n, m) for m, (n, h) in declared.items()
                 if m not in defined and not any(v in exported for v in variants(m)))
for header, name, mangled in missing:
    print(f"{header}: {name} ({mangled}) is declared but not exported")
print(f"{len(declared)} declarations checked")
sys.exit(1 if missing else 0)
