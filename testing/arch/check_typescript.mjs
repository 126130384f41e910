#!/usr/bin/env node
// Checks the JavaScript and TypeScript rows of a readings store against the
// TypeScript compiler's view of the same text.
//
// Usage: check_typescript.mjs STORE CHECKOUT
//
//   STORE     an "architecture-readings.sqlite" file
//   CHECKOUT  a git checkout whose history holds the stored blobs
//
// typescript_rows.py (run with Debian's python3.11) decodes the rows; this
// script parses each file with the compiler (typescript from testing/corpora)
// and compares the stored types and additions (name, kind, visibility,
// supertypes, members) and imports (spec, line, names, exported) with what the
// compiler finds. A difference that a rule of the reader explains is counted under that
// rule in the printed table; any other is printed as "path:line: what" and
// makes the exit status 1.

import { spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const ts = createRequire(join(here, "..", "corpora", "package.json"))("typescript");

// The names the reader never records as a supertype: the language's own types.
const BUILT_IN = new Set(("AggregateError Array ArrayBuffer ArrayLike AsyncGenerator AsyncIterable " +
  "AsyncIterableIterator AsyncIterator Atomics Awaited BigInt BigInt64Array BigUint64Array Boolean Capitalize " +
  "ConstructorParameters DataView Date Error EvalError Exclude Extract FinalizationRegistry Float32Array " +
  "Float64Array Function Generator InstanceType Int16Array Int32Array Int8Array Intl Iterable IterableIterator " +
  "Iterator JSON Lowercase Map Math NoInfer NonNullable Number Object Omit OmitThisParameter Parameters Partial " +
  "Pick Promise PromiseLike PropertyDescriptor PropertyKey Proxy RangeError Readonly ReadonlyArray ReadonlyMap " +
  "ReadonlySet Record ReferenceError Reflect RegExp Required ReturnType Set SharedArrayBuffer String Symbol " +
  "SyntaxError TemplateStringsArray ThisParameterType ThisType TypeError URIError Uint16Array Uint32Array " +
  "Uint8Array Uint8ClampedArray Uncapitalize Uppercase WeakMap WeakRef WeakSet globalThis this undefined").split(" "));

// The rules by which the rows may differ from the compiler's view, in the order of the table.
const SAME = "same as the compiler";
const BUILT_IN_SUPER = "built-in type or type parameter, never a supertype";
const SHADOWED = "supertype named after a capitalised local, dropped";
const NAMESPACE_MEMBER = "name used through a namespace import, recorded without its prefix";
const REEXPORT = "imported name exported again, a second exported import";
const TEST_BLOCK = "in-source test block (import.meta.vitest), not read";
const NAMELESS = "class inside code without a name, read as code";
const MARKUP = "markup text in a file not ending in x, empty facts";
const MIXIN = "class returned by an exported function, exported with it";
const EXPORT_ALONE = "export on a line of its own, a name to the grammar";
const BY_NAME = "type exported by name later, public whatever its name or comment";
const ANONYMOUS_ABSTRACT = "anonymous abstract class, which the grammar does not read as a class";
const COMMONJS_OBJECT = "CommonJS export in an object with more than names, not followed";
const MAPPED = "type alias of a mapped type, an object type to the grammar";
const SYNTAX_ERROR = "difference where the compiler reports a syntax error";
const RULES = [SAME, BUILT_IN_SUPER, SHADOWED, NAMESPACE_MEMBER, REEXPORT, TEST_BLOCK, NAMELESS, MARKUP, MIXIN, EXPORT_ALONE, BY_NAME,
               ANONYMOUS_ABSTRACT, COMMONJS_OBJECT, MAPPED,
               SYNTAX_ERROR];

class Report {
  constructor() {
    this.counts = new Map(RULES.map((rule) => [rule, 0]));
    this.faults = [];
    this.files = 0;
  }
  count(rule, n = 1) {
    this.counts.set(rule, this.counts.get(rule) + n);
  }
  fault(path, line, what) {
    this.faults.push(`${path}:${line}: ${what}`);
  }
  print() {
    console.log(`${this.files} JavaScript and TypeScript files checked against the TypeScript compiler ${ts.version}`);
    const width = Math.max(...RULES.map((rule) => rule.length));
    for (const rule of RULES) console.log(`  ${rule.padEnd(width)}  ${this.counts.get(rule)}`);
    for (const fault of this.faults) console.log(fault);
    console.log(`${this.faults.length} unexplained difference(s)`);
  }
}

const extension = (path) => {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return name.includes(".") ? name.slice(name.lastIndexOf(".") + 1) : "";
};
const SCRIPT_KINDS = {
  ts: ts.ScriptKind.TS, mts: ts.ScriptKind.TS, cts: ts.ScriptKind.TS, tsx: ts.ScriptKind.TSX,
  js: ts.ScriptKind.JS, mjs: ts.ScriptKind.JS, cjs: ts.ScriptKind.JS, jsx: ts.ScriptKind.JSX,
};
const TYPESCRIPT = new Set(["ts", "tsx", "mts", "cts"]);
const stem = (path) => {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return name.includes(".") ? name.slice(0, name.indexOf(".")) : name;
};
const trimQuotes = (text) => text.replace(/^["'`]+/, "").replace(/["'`]+$/, "");
const has = (node, kind) => (ts.canHaveModifiers(node) ? ts.getModifiers(node) ?? [] : []).some((m) => m.kind === kind);

// What the compiler makes of one file: its declared types, its additions and its imports.
class View {
  constructor(path, text) {
    this.path = path;
    this.text = text;
    const ext = extension(path);
    this.file = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true, SCRIPT_KINDS[ext] ?? ts.ScriptKind.JS);
    this.broken = this.file.parseDiagnostics.length > 0;
    this.breaks = [];
    for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) this.breaks.push(at);
    this.types = [];
    this.additions = [];
    this.imports = [];
    this.exportedNames = new Set();
    this.objectExports = new Set();
    this.namespaceImports = new Set();
    this.locals = new Set();
    this.namespaceHeads = new Set();
    this.testBlocks = [];
    this.nameless = [];
    this.mapped = [];
    const statements = this.file.statements;
    const module = statements.some((s) => ts.isImportDeclaration(s) || ts.isExportDeclaration(s) ||
      ts.isExportAssignment(s) || has(s, ts.SyntaxKind.ExportKeyword) ||
      (ts.isImportEqualsDeclaration(s) && ts.isExternalModuleReference(s.moduleReference)));
    const declarationFile = /\.d\.[mc]?ts$/.test(path);
    const exportsNothing = statements.some((s) => ts.isExportDeclaration(s) && !s.moduleSpecifier &&
      s.exportClause && ts.isNamedExports(s.exportClause) && s.exportClause.elements.length === 0);
    this.script = TYPESCRIPT.has(ext) && (declarationFile ? !exportsNothing : !module);
    this.names(this.file);
    this.statements(statements, { path: "", visible: true, implicit: this.script, augmenting: false });
    this.code(this.file);
    for (const type of this.types) {
      if (type.visibility === "internal" && type.scope === "" && this.objectExports.has(type.name)) {
        type.visibility = this.hiddenOr(type.node, type.name, "public");
        type.inObject = true;
      }
      if (type.visibility === "internal" && type.scope === "" && this.exportedNames.has(type.name)) {
        type.visibility = this.hiddenOr(type.node, type.name, "public");
        type.byName = true;
      }
    }
  }

  // The line of a declaration's own node: export, default and declare (and the
  // decorators before them) belong to the statement that wraps it.
  headLine(node) {
    const modifiers = (ts.canHaveModifiers(node) || ts.canHaveDecorators(node) ? node.modifiers : null) ?? [];
    const wrapping = new Set([ts.SyntaxKind.ExportKeyword, ts.SyntaxKind.DefaultKeyword, ts.SyntaxKind.DeclareKeyword]);
    const last = modifiers.findLastIndex((m) => wrapping.has(m.kind));
    return last < 0 ? this.line(node) : this.lineAt(ts.skipTrivia(this.text, modifiers[last].end));
  }

  line(node) {
    return this.lineAt(node.getStart(this.file));
  }

  lineAt(at) {
    let low = 0, high = this.breaks.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (this.breaks[mid] < at) low = mid + 1; else high = mid;
    }
    return low + 1;
  }

  // Names exported without a declaration, and the locals that shadow supertypes.
  names(node) {
    const visit = (n) => {
      if (ts.isExportAssignment(n) && ts.isIdentifier(n.expression)) this.exportedNames.add(n.expression.text);
      if (ts.isExportDeclaration(n) && !n.moduleSpecifier && n.exportClause && ts.isNamedExports(n.exportClause)) {
        for (const e of n.exportClause.elements) this.exportedNames.add((e.propertyName ?? e.name).getText(this.file));
      }
      if (ts.isBinaryExpression(n) && n.operatorToken.kind === ts.SyntaxKind.EqualsToken && ts.isExpressionStatement(n.parent)) {
        const target = n.left.getText(this.file);
        if (/^(module\.)?exports(\.[\w$]+)?$/.test(target) && target !== "module") {
          if (ts.isIdentifier(n.right)) this.exportedNames.add(n.right.text);
          if (ts.isObjectLiteralExpression(n.right) && n.right.properties.every(ts.isShorthandPropertyAssignment)) {
            for (const p of n.right.properties) this.exportedNames.add(p.name.text);
          } else if (ts.isObjectLiteralExpression(n.right)) {
            for (const p of n.right.properties) {
              const value = ts.isShorthandPropertyAssignment(p) ? p.name : ts.isPropertyAssignment(p) ? p.initializer : null;
              if (value && ts.isIdentifier(value)) this.objectExports.add(value.text);
            }
          }
        }
      }
      if (ts.isImportDeclaration(n) && n.importClause?.namedBindings && ts.isNamespaceImport(n.importClause.namedBindings)) {
        this.namespaceImports.add(n.importClause.namedBindings.name.text);
      }
      // Declarations of a file or namespace that are not types (nor imported values) shadow a
      // supertype of the same name.
      const top = (s) => s?.parent && (ts.isSourceFile(s.parent) || ts.isModuleBlock(s.parent));
      const local = (ts.isVariableDeclaration(n) && top(n.parent?.parent) && !this.isImport(n.initializer)) ||
        (ts.isFunctionDeclaration(n) && top(n)) ||
        (ts.isTypeAliasDeclaration(n) && !this.parts(n.type).some(ts.isTypeLiteralNode));
      if (local && n.name && ts.isIdentifier(n.name) && /^[A-Z]/.test(n.name.text)) this.locals.add(n.name.text);
      if (ts.isModuleDeclaration(n) && ts.isIdentifier(n.name) && !(n.parent && ts.isModuleDeclaration(n.parent))) {
        this.namespaceHeads.add(n.name.text);
      }
      if (ts.isIfStatement(n) && n.expression.getText(this.file).includes("import.meta.vitest")) {
        this.testBlocks.push([n.getStart(this.file), n.end]);
      }
      ts.forEachChild(n, visit);
    };
    visit(node);
  }

  // A require(…) or import(…) call, also under member access or await.
  isImport(node) {
    while (node && (ts.isPropertyAccessExpression(node) || ts.isAwaitExpression(node) || ts.isElementAccessExpression(node))) {
      node = node.expression;
    }
    return Boolean(node && ts.isCallExpression(node) && (node.expression.kind === ts.SyntaxKind.ImportKeyword ||
      node.expression.getText(this.file) === "require"));
  }

  internalComment(node) {
    const target = node.parent && ts.isExportAssignment(node.parent) ? node.parent : node;
    const ranges = ts.getLeadingCommentRanges(this.text, target.getFullStart()) ?? [];
    const last = ranges[ranges.length - 1];
    if (!last) return false;
    const comment = this.text.slice(last.pos, last.end);
    return comment.length > 2 && comment.startsWith("/**") && comment.includes("@internal");
  }

  hiddenOr(node, name, visibility) {
    return name.startsWith("_") || this.internalComment(node) ? "hidden" : visibility;
  }

  // The declarations of a file, namespace or module block.
  statements(statements, scope) {
    for (const s of statements) {
      const exported = has(s, ts.SyntaxKind.ExportKeyword);
      if (ts.isClassDeclaration(s)) {
        this.declared(s, s.name?.text ?? stem(this.path), "class", "class", scope, exported);
      } else if (ts.isInterfaceDeclaration(s)) {
        this.declared(s, s.name.text, "interface", "interface", scope, exported);
      } else if (ts.isEnumDeclaration(s)) {
        this.declared(s, s.name.text, "enum", "enum", scope, exported);
      } else if (ts.isTypeAliasDeclaration(s)) {
        const parts = this.parts(s.type);
        if (parts.some(ts.isTypeLiteralNode)) this.declared(s, s.name.text, "interface", "type", scope, exported);
        else if (parts.some(ts.isMappedTypeNode)) this.mapped.push({ name: s.name.text, line: this.line(s) });
      } else if (ts.isVariableStatement(s)) {
        for (const d of s.declarationList.declarations) {
          if (d.initializer && ts.isClassExpression(d.initializer)) {
            const name = ts.isIdentifier(d.name) ? d.name.text : d.initializer.name?.text ?? stem(this.path);
            this.declared(d.initializer, name, "class", "class", scope, exported);
          }
        }
      } else if (ts.isExportAssignment(s) && !s.isExportEquals && ts.isClassExpression(s.expression)) {
        this.declared(s.expression, s.expression.name?.text ?? stem(this.path), "class", "class", scope, true);
      } else if (ts.isExpressionStatement(s) && ts.isBinaryExpression(s.expression) &&
                 ts.isClassExpression(s.expression.right)) {
        const target = s.expression.left.getText(this.file);
        if (/^(module\.)?exports(\.[\w$]+)?$/.test(target) && target !== "module") {
          const last = target.slice(target.lastIndexOf(".") + 1);
          const name = s.expression.right.name?.text ?? (last === "exports" ? stem(this.path) : last);
          this.declared(s.expression.right, name, "class", "class", scope, true);
        }
      } else if (ts.isModuleDeclaration(s) && s.body) {
        this.module(s, scope, exported);
      }
    }
  }

  module(node, scope, exported) {
    const ambient = has(node, ts.SyntaxKind.DeclareKeyword) || scope.ambient;
    if (ts.isStringLiteral(node.name) || node.flags & ts.NodeFlags.GlobalAugmentation) {
      const inner = { path: scope.path, visible: true, implicit: true, ambient: true, augmenting: true };
      this.statements(node.body.statements ?? [], inner);
      return;
    }
    // namespace A.B { } nests one declaration per segment.
    let body = node, path = scope.path;
    const segments = [];
    while (body && ts.isModuleDeclaration(body)) {
      segments.push(body.name.text);
      body = body.body;
    }
    path = path ? `${path}.${segments.join(".")}` : segments.join(".");
    const inner = {
      path,
      visible: !exported && scope.visible ? scope.implicit : scope.visible,
      implicit: Boolean(ambient),
      ambient,
      augmenting: scope.augmenting,
    };
    this.statements(body?.statements ?? [], inner);
  }

  // The parts of an intersection, nested ones flattened.
  parts(type) {
    return ts.isIntersectionTypeNode(type) ? type.types.flatMap((t) => this.parts(t)) : [type];
  }

  declared(node, name, kind, word, scope, exported, inCode = false) {
    const supers = [];
    const superOf = (expression, implementsIt) => {
      const chain = this.chain(expression);
      if (chain) supers.push({ name: chain, line: this.line(expression), implements: implementsIt, node: expression });
    };
    if (ts.isTypeAliasDeclaration(node)) {
      for (const part of this.parts(node.type)) {
        if (ts.isTypeReferenceNode(part)) superOf(part.typeName, false);
      }
    }
    for (const clause of node.heritageClauses ?? []) {
      const implementsIt = clause.token === ts.SyntaxKind.ImplementsKeyword;
      for (const t of clause.types) superOf(t.expression, ts.isInterfaceDeclaration(node) ? false : implementsIt);
    }
    const generics = new Set((node.typeParameters ?? []).map((p) => p.name.text));
    let enclosing = null;
    for (let up = node.parent; up; up = up.parent) {
      for (const p of up.typeParameters ?? []) generics.add(p.name.text);
      if (!enclosing && ts.isFunctionLike(up)) enclosing = up;
    }
    // A class made inside a function may extend any of the function's parameters.
    for (const p of inCode ? enclosing?.parameters ?? [] : []) if (ts.isIdentifier(p.name)) generics.add(p.name.text);
    const entry = { node, name, kind, word, line: this.headLine(node), supers, generics, inCode,
                    members: this.members(node) };
    const keyword = ts.canHaveModifiers(node) ? ts.getModifiers(node)?.find((m) => m.kind === ts.SyntaxKind.ExportKeyword) : null;
    entry.exportAlone = Boolean(keyword) && this.line(keyword) !== this.lineAt(ts.skipTrivia(this.text, keyword.end));
    if (scope.augmenting) {
      this.additions.push({ ...entry, to: scope.path ? `${scope.path}.${name}` : name });
      return;
    }
    entry.scope = scope.path;
    entry.visibility = !scope.visible ? "internal"
      : exported || scope.implicit ? this.hiddenOr(node, name, "public") : "internal";
    entry.abstract_ = kind === "interface" || (kind === "class" && has(node, ts.SyntaxKind.AbstractKeyword));
    this.types.push(entry);
  }

  // The members of a class, interface, enum or object type alias, in source order.
  members(node) {
    if (ts.isEnumDeclaration(node)) {
      return node.members.filter((m) => ts.isIdentifier(m.name) || ts.isStringLiteral(m.name)).map((m) => (
        { name: trimQuotes(m.name.getText(this.file)), kind: "field", visibility: "public", line: this.line(m), abstract_: false }));
    }
    const bodies = ts.isTypeAliasDeclaration(node) ? this.parts(node.type).filter(ts.isTypeLiteralNode) : [node];
    const found = [];
    for (const body of bodies) {
      const signatures = !ts.isClassLike(body);
      for (const m of body.members) {
        if (ts.isCallSignatureDeclaration(m) || ts.isConstructSignatureDeclaration(m)) {
          found.push({ name: ts.isCallSignatureDeclaration(m) ? "(call)" : "new", kind: "method", visibility: "public",
                       line: this.line(m), abstract_: true });
          continue;
        }
        const method = ts.isMethodDeclaration(m) || ts.isMethodSignature(m) || ts.isConstructorDeclaration(m) ||
          ts.isGetAccessorDeclaration(m) || ts.isSetAccessorDeclaration(m);
        const field = ts.isPropertyDeclaration(m) || ts.isPropertySignature(m);
        if (!method && !field) continue;
        const name = ts.isConstructorDeclaration(m) ? "constructor" : trimQuotes(m.name.getText(this.file));
        found.push({ name, kind: method ? "method" : "field", visibility: this.memberVisibility(m, name), line: this.line(m),
                     abstract_: signatures || (method && has(m, ts.SyntaxKind.AbstractKeyword)) });
        for (const p of method ? m.parameters : []) {
          const modifiers = ts.getModifiers(p) ?? [];
          if (!modifiers.some((x) => [ts.SyntaxKind.ReadonlyKeyword, ts.SyntaxKind.OverrideKeyword, ts.SyntaxKind.PublicKeyword,
            ts.SyntaxKind.PrivateKeyword, ts.SyntaxKind.ProtectedKeyword].includes(x.kind))) continue;
          const visibility = has(p, ts.SyntaxKind.PrivateKeyword) ? "private" : has(p, ts.SyntaxKind.ProtectedKeyword) ? "internal" : "public";
          found.push({ name: p.name.getText(this.file), kind: "field", visibility, line: this.line(p), abstract_: false });
        }
      }
    }
    return found;
  }

  memberVisibility(member, name) {
    if (has(member, ts.SyntaxKind.PrivateKeyword)) return "private";
    if (has(member, ts.SyntaxKind.ProtectedKeyword)) return "internal";
    if (!has(member, ts.SyntaxKind.PublicKeyword) && name.startsWith("#")) return "private";
    return this.hiddenOr(member, name, "public");
  }

  // The dotted name of a supertype, as written; none for anything but a chain of names.
  chain(node) {
    if (ts.isIdentifier(node)) return node.text;
    if (ts.isPropertyAccessExpression(node)) {
      const head = this.chain(node.expression);
      return head && `${head}.${node.name.text}`;
    }
    if (ts.isQualifiedName(node)) {
      const head = this.chain(node.left);
      return head && `${head}.${node.right.text}`;
    }
    return null;
  }

  // Classes inside code, and the imports written anywhere.
  code(root) {
    const visit = (n) => {
      if (ts.isClassLike(n) && !this.types.concat(this.additions).some((t) => t.node === n)) {
        const mixin = this.mixin(n);
        const name = n.name?.text ?? (n.parent && ts.isVariableDeclaration(n.parent) && ts.isIdentifier(n.parent.name)
          ? n.parent.name.text : mixin?.name);
        if (name) {
          this.declared(n, name, "class", "class", { path: "", visible: true, implicit: false }, Boolean(mixin?.exported), true);
          if (mixin?.exported) this.types[this.types.length - 1].mixin = true;
        } else this.nameless.push(this.line(n));
      }
      if (ts.isImportDeclaration(n) || ts.isExportDeclaration(n) || ts.isImportEqualsDeclaration(n)) this.importOf(n);
      if (ts.isImportTypeNode(n) && ts.isLiteralTypeNode(n.argument) && ts.isStringLiteral(n.argument.literal)) {
        const argument = n.argument.literal;
        this.imports.push({ spec: trimQuotes(argument.getText(this.file)), line: this.line(argument), names: [],
                            exported: false, at: argument.getStart(this.file) });
      }
      if (ts.isCallExpression(n) && (n.expression.kind === ts.SyntaxKind.ImportKeyword ||
          (ts.isIdentifier(n.expression) && n.expression.text === "require"))) {
        const argument = n.arguments[0];
        if (argument && (ts.isStringLiteral(argument) || ts.isNoSubstitutionTemplateLiteral(argument))) {
          this.imports.push({ spec: trimQuotes(argument.getText(this.file)), line: this.line(argument), names: [],
                              exported: false, at: argument.getStart(this.file) });
        }
      }
      ts.forEachChild(n, visit);
    };
    visit(root);
  }

  // A class that a function returns takes that function's name, and is exported with it.
  mixin(node) {
    if (!ts.isClassExpression(node)) return null;
    let up = node.parent;
    while (up && (ts.isReturnStatement(up) || ts.isBlock(up) || ts.isIfStatement(up) || ts.isParenthesizedExpression(up))) up = up.parent;
    if (!up || !ts.isFunctionLike(up)) return null;
    let owner = up.parent;
    while (owner && (ts.isVariableDeclaration(owner) || ts.isVariableDeclarationList(owner) || ts.isParenthesizedExpression(owner))) {
      owner = owner.parent;
    }
    const exported = (owner && ts.isVariableStatement(owner) && has(owner, ts.SyntaxKind.ExportKeyword)) ||
      has(up, ts.SyntaxKind.ExportKeyword);
    let name = null;
    if (up.parent && ts.isVariableDeclaration(up.parent) && ts.isIdentifier(up.parent.name)) name = up.parent.name.text;
    else if (up.name && ts.isIdentifier(up.name)) name = up.name.text;
    else if (has(up, ts.SyntaxKind.DefaultKeyword) || (up.parent && ts.isExportAssignment(up.parent))) name = stem(this.path);
    return { name, exported };
  }

  importOf(n) {
    let source = n.moduleSpecifier;
    if (ts.isImportEqualsDeclaration(n)) {
      if (!ts.isExternalModuleReference(n.moduleReference)) return;
      source = n.moduleReference.expression;
    }
    if (!source || !(ts.isStringLiteral(source) || ts.isNoSubstitutionTemplateLiteral(source))) return;
    const named = (e) => {
      const name = (e.propertyName ?? e.name).getText(this.file);
      return { name, alias: e.name.getText(this.file) };
    };
    let names = [];
    if (ts.isImportDeclaration(n)) {
      const clause = n.importClause;
      if (clause && !clause.name && clause.namedBindings && ts.isNamedImports(clause.namedBindings)) {
        names = clause.namedBindings.elements.map(named);
      }
    } else if (ts.isExportDeclaration(n)) {
      if (!n.exportClause) names = [{ name: "*", alias: "*" }];
      else if (ts.isNamedExports(n.exportClause)) names = n.exportClause.elements.map(named);
    }
    this.imports.push({ spec: trimQuotes(source.getText(this.file)), line: this.line(source), names,
                        exported: ts.isExportDeclaration(n), at: source.getStart(this.file), node: n });
  }

  inTestBlock(at) {
    return this.testBlocks.some(([start, end]) => at >= start && at < end);
  }
}

const sameNames = (a, b) => a.length === b.length && a.every((x, i) => x.name === b[i].name && x.alias === b[i].alias);
const show = (names) => `[${names.map((n) => (n.name === n.alias ? n.name : `${n.name} as ${n.alias}`)).join(", ")}]`;

function compareSupers(report, view, path, expected, stored) {
  const left = [...stored];
  for (const s of expected.supers) {
    let at = left.findIndex((x) => x.name === s.name && x.line === s.line && Boolean(x.implements) === s.implements);
    if (at >= 0) {
      left.splice(at, 1);
      report.count(SAME);
      continue;
    }
    const head = s.name.split(".")[0];
    const prefixed = s.name.split(".");
    if (BUILT_IN.has(head) || expected.generics.has(head)) report.count(BUILT_IN_SUPER);
    else if (view.locals.has(head) && !view.namespaceHeads.has(head) && !view.types.some((t) => t.name === head)) {
      report.count(SHADOWED);
    }
    else if (prefixed.length === 2 && view.namespaceImports.has(head) &&
             (at = left.findIndex((x) => x.name === prefixed[1] && x.line === s.line)) >= 0) {
      left.splice(at, 1);
      report.count(NAMESPACE_MEMBER);
    } else if (view.broken) report.count(SYNTAX_ERROR);
    else report.fault(path, s.line, `supertype ${s.name} of ${expected.name} (implements ${s.implements}) not stored`);
  }
  for (const x of left) {
    if (view.broken) report.count(SYNTAX_ERROR);
    else report.fault(path, x.line, `stored supertype ${x.name} of ${expected.name} that the compiler does not see`);
  }
}

function compareMembers(report, view, path, expected, stored) {
  const left = [...stored];
  for (const m of expected.members) {
    const at = left.findIndex((x) => x.name === m.name && x.kind === m.kind && x.line === m.line);
    if (at < 0) {
      if (view.broken) report.count(SYNTAX_ERROR);
      else report.fault(path, m.line, `${m.kind} ${m.name} of ${expected.name} not stored`);
      continue;
    }
    const [row] = left.splice(at, 1);
    const wrong = ["visibility", "abstract_"].filter((field) => row[field] !== m[field]);
    if (!wrong.length) report.count(SAME);
    else if (view.broken) report.count(SYNTAX_ERROR);
    else {
      for (const field of wrong) {
        report.fault(path, m.line, `${m.kind} ${m.name} of ${expected.name}: ${field} is ${JSON.stringify(row[field])}, the compiler's view ${JSON.stringify(m[field])}`);
      }
    }
  }
  for (const x of left) {
    if (view.broken) report.count(SYNTAX_ERROR);
    else report.fault(path, x.line, `stored ${x.kind} ${x.name} of ${expected.name} that the compiler does not see`);
  }
}

function compareTypes(report, view, path, expected, stored, what) {
  const left = [...stored];
  for (const e of expected) {
    const key = what === "type" ? "name" : "to";
    const at = left.findIndex((x) => x[key] === e[key] && x.span?.line === e.line);
    if (at < 0) {
      if (view.broken) report.count(SYNTAX_ERROR);
      else if (view.inTestBlock(e.node.getStart(view.file))) report.count(TEST_BLOCK);
      else if (e.kind === "class" && !e.node.name && e.abstract_) report.count(ANONYMOUS_ABSTRACT);
      else report.fault(path, e.line, `${e.word} ${e[key]} is not stored as ${what === "type" ? "a type" : "an addition"}`);
      continue;
    }
    const [row] = left.splice(at, 1);
    let same = true;
    if (what === "type") {
      for (const field of ["scope", "kind", "word", "visibility", "abstract_"]) {
        if (row[field] !== e[field]) {
          same = false;
          if (view.broken) report.count(SYNTAX_ERROR);
          else if (field === "visibility" && e.exportAlone) report.count(EXPORT_ALONE);
          else if (field === "visibility" && e.byName && row.visibility === "public") report.count(BY_NAME);
          else if (field === "visibility" && e.inObject && row.visibility === "internal") report.count(COMMONJS_OBJECT);
          else report.fault(path, e.line, `${e.word} ${e.name}: ${field} is ${JSON.stringify(row[field])}, the compiler's view ${JSON.stringify(e[field])}`);
        }
      }
    }
    if (same) report.count(e.mixin ? MIXIN : SAME);
    compareSupers(report, view, path, e, row.supers ?? []);
    compareMembers(report, view, path, e, row.members ?? []);
  }
  for (const x of left) {
    const line = x.span?.line ?? 0;
    if (view.mapped.some((m) => m.line === line && m.name === (x.name ?? x.to?.split(".").pop()))) report.count(MAPPED);
    else if (view.broken) report.count(SYNTAX_ERROR);
    else report.fault(path, line, `stored ${what} ${x.name ?? x.to} that the compiler does not see`);
  }
}

function compareImports(report, view, path, stored) {
  const left = stored.map((x, i) => ({ ...x, index: i }));
  const expected = [...view.imports].sort((a, b) => a.at - b.at);
  for (const e of expected) {
    const at = left.findIndex((x) => x.spec === e.spec && x.line === e.line && x.exported === e.exported);
    if (at < 0) {
      if (view.inTestBlock(e.at)) report.count(TEST_BLOCK);
      else if (view.broken) report.count(SYNTAX_ERROR);
      else report.fault(path, e.line, `import of "${e.spec}" (exported ${e.exported}) is not stored`);
      continue;
    }
    const [row] = left.splice(at, 1);
    if (sameNames(row.names, e.names)) {
      report.count(SAME);
      continue;
    }
    const clause = e.node && ts.isImportDeclaration(e.node) ? e.node.importClause : null;
    const namespace = clause?.namedBindings && ts.isNamespaceImport(clause.namedBindings) ? clause.namedBindings.name.text : null;
    const used = (n) => n.name === n.alias && new RegExp(`\\b${namespace}\\s*\\.\\s*${n.name.replace(/\$/g, "\\$")}\\b`).test(view.text);
    if (namespace && e.names.length === 0 && row.names.every(used)) report.count(NAMESPACE_MEMBER);
    else if (view.broken) report.count(SYNTAX_ERROR);
    else report.fault(path, e.line, `import of "${e.spec}": names ${show(row.names)}, the compiler's view ${show(e.names)}`);
  }
  // Names imported and exported again give one more exported import each.
  const reexports = [];
  for (const s of view.file.statements) {
    if (ts.isExportDeclaration(s) && !s.moduleSpecifier && s.exportClause && ts.isNamedExports(s.exportClause)) {
      for (const e of s.exportClause.elements) {
        const name = (e.propertyName ?? e.name).getText(view.file);
        const from = stored.find((i) => i.names.some((n) => n.alias === name && n.name !== "*"));
        const named = from?.names.find((n) => n.alias === name && n.name !== "*");
        if (from) reexports.push({ spec: from.spec, line: from.line, name: named.name, alias: e.name.getText(view.file) });
      }
    }
  }
  for (const x of left) {
    const at = reexports.findIndex((r) => x.exported && r.spec === x.spec && r.line === x.line &&
      x.names.length === 1 && x.names[0].name === r.name && x.names[0].alias === r.alias);
    if (at >= 0) {
      reexports.splice(at, 1);
      report.count(REEXPORT);
    } else if (view.broken) report.count(SYNTAX_ERROR);
    else report.fault(path, x.line, `stored import of "${x.spec}" that the compiler does not see`);
  }
}

function checkFile(report, entry) {
  const text = Buffer.from(entry.text, "base64").toString("utf8");
  if (entry.error) {
    report.fault(entry.path, 0, `the stored value does not decode: ${entry.error}`);
    return;
  }
  report.files += 1;
  const view = new View(entry.path, text);
  if (/^\uFEFF*\s*</.test(text) && !entry.path.endsWith("x")) {
    if (entry.types.length || entry.additions.length || entry.imports.length) {
      report.fault(entry.path, 1, "markup text with stored facts");
    } else report.count(MARKUP);
    return;
  }
  compareTypes(report, view, entry.path, view.types, entry.types, "type");
  compareTypes(report, view, entry.path, view.additions, entry.additions, "addition");
  compareImports(report, view, entry.path, entry.imports);
  for (const line of view.nameless) {
    if (!entry.types.some((t) => t.span?.line === line)) report.count(NAMELESS);
  }
}

function main(argv) {
  if (argv.length !== 2) {
    console.error("usage: check_typescript.mjs STORE CHECKOUT");
    return 2;
  }
  const python = process.env.QV_DEBIAN_PYTHON ?? "/usr/bin/python3.11";
  const done = spawnSync(python, [join(here, "typescript_rows.py"), ...argv], { maxBuffer: 1 << 30, encoding: "utf8" });
  if (done.status !== 0) {
    console.error(`check_typescript: typescript_rows.py failed: ${done.stderr || done.error}`);
    return 2;
  }
  const report = new Report();
  for (const entry of JSON.parse(done.stdout)) checkFile(report, entry);
  // A store without such rows proves nothing about the reader.
  if (report.files === 0) report.fault(argv[0], 0, "no stored row of a JavaScript or TypeScript file in the checkout");
  report.print();
  return report.faults.length ? 1 : 0;
}

process.exitCode = main(process.argv.slice(2));
