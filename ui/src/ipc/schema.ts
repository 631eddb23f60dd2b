// A small runtime description of JSON values whose static type is derived from
// it, so a type of the wire and the check of a live answer cannot drift apart.
// Objects are exact: a key the answer carries that the description lacks is
// reported, as is a missing one (unless the field is `optional`).

export type Issue = { path: string; message: string };

export interface Schema<T> {
  /** Phantom: carries the static type; never set. */
  readonly __type?: T;
  readonly optional?: boolean;
  check(value: unknown, path: string, issues: Issue[]): void;
}

export type Infer<S> = S extends Schema<infer T> ? T : never;

type Shape = Record<string, Schema<unknown>>;
type OptionalKeys<S extends Shape> = { [K in keyof S]: S[K] extends { optional: true } ? K : never }[keyof S];
type RequiredKeys<S extends Shape> = Exclude<keyof S, OptionalKeys<S>>;
type Flatten<T> = { [K in keyof T]: T[K] };
export type InferShape<S extends Shape> = Flatten<
  { [K in RequiredKeys<S>]: Infer<S[K]> } & { [K in OptionalKeys<S>]?: Infer<S[K]> }
>;

const kind = (value: unknown) => (value === null ? "null" : Array.isArray(value) ? "array" : typeof value);

function leaf<T>(name: string, test: (value: unknown) => boolean): Schema<T> {
  return {
    check(value, path, issues) {
      if (!test(value)) issues.push({ path, message: `expected ${name}, got ${kind(value)} ${short(value)}` });
    },
  };
}

function short(value: unknown): string {
  const text = JSON.stringify(value) ?? String(value);
  return text.length > 60 ? `${text.slice(0, 57)}...` : text;
}

export const str: Schema<string> = leaf("string", (v) => typeof v === "string");
export const num: Schema<number> = leaf("number", (v) => typeof v === "number" && Number.isFinite(v));
export const int: Schema<number> = leaf("integer", (v) => Number.isInteger(v));
export const bool: Schema<boolean> = leaf("boolean", (v) => typeof v === "boolean");
export const nul: Schema<null> = leaf("null", (v) => v === null);
/** Any JSON value: for fields whose content is not the page's to read. */
export const json: Schema<unknown> = { check() {} };

export function lit<const L extends readonly (string | number | boolean)[]>(...values: L): Schema<L[number]> {
  return leaf(values.map((v) => JSON.stringify(v)).join(" | "), (v) => values.includes(v as L[number]));
}

export function nullable<T>(inner: Schema<T>): Schema<T | null> {
  return {
    check(value, path, issues) {
      if (value !== null) inner.check(value, path, issues);
    },
  };
}

/** A field that may be absent from its object. */
export function optional<T>(inner: Schema<T>): Schema<T> & { optional: true } {
  return { optional: true, check: (value, path, issues) => inner.check(value, path, issues) };
}

export function arr<T>(item: Schema<T>): Schema<T[]> {
  return {
    check(value, path, issues) {
      if (!Array.isArray(value)) {
        issues.push({ path, message: `expected array, got ${kind(value)} ${short(value)}` });
        return;
      }
      // One bad element is as telling as all of them; stop at the first.
      for (let i = 0; i < value.length; i++) {
        const before = issues.length;
        item.check(value[i], `${path}[${i}]`, issues);
        if (issues.length > before) return;
      }
    },
  };
}

export function tuple<const S extends readonly Schema<unknown>[]>(
  ...items: S
): Schema<{ [K in keyof S]: Infer<S[K]> }> {
  return {
    check(value, path, issues) {
      if (!Array.isArray(value) || value.length !== items.length) {
        issues.push({ path, message: `expected ${items.length}-tuple, got ${short(value)}` });
        return;
      }
      items.forEach((s, i) => s.check(value[i], `${path}[${i}]`, issues));
    },
  };
}

export type ObjSchema<S extends Shape> = Schema<InferShape<S>> & { shape: S };

export function obj<S extends Shape>(shape: S): ObjSchema<S> {
  return {
    shape,
    check(value, path, issues) {
      if (typeof value !== "object" || value === null || Array.isArray(value)) {
        issues.push({ path, message: `expected object, got ${kind(value)} ${short(value)}` });
        return;
      }
      const record = value as Record<string, unknown>;
      for (const [key, field] of Object.entries(shape)) {
        if (!(key in record)) {
          if (!field.optional) issues.push({ path: `${path}.${key}`, message: "missing" });
          continue;
        }
        field.check(record[key], `${path}.${key}`, issues);
      }
      for (const key of Object.keys(record))
        if (!(key in shape)) issues.push({ path: `${path}.${key}`, message: `not described: ${short(record[key])}` });
    },
  };
}

/** An object used as a map from any key to values of one schema. */
export function record<T>(values: Schema<T>): Schema<Record<string, T>> {
  return {
    check(value, path, issues) {
      if (typeof value !== "object" || value === null || Array.isArray(value)) {
        issues.push({ path, message: `expected object, got ${kind(value)} ${short(value)}` });
        return;
      }
      for (const [key, v] of Object.entries(value)) values.check(v, `${path}.${key}`, issues);
    },
  };
}

/** The first alternative that fits; the issues of the closest one otherwise. */
export function union<const S extends readonly Schema<unknown>[]>(...options: S): Schema<Infer<S[number]>> {
  return {
    check(value, path, issues) {
      let best: Issue[] | null = null;
      for (const option of options) {
        const found: Issue[] = [];
        option.check(value, path, found);
        if (found.length === 0) return;
        if (!best || found.length < best.length) best = found;
      }
      issues.push(...(best ?? [{ path, message: "no alternative" }]));
    },
  };
}

/** The issues of `value` against `schema` (none: it fits). */
export function validate(schema: Schema<unknown>, value: unknown, path = "$"): Issue[] {
  const issues: Issue[] = [];
  schema.check(value, path, issues);
  return issues;
}
