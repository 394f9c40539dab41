// A schema beyond the service's own, using every part of the type system: a schema
// definition with custom root names, interfaces (one implementing another), a union,
// enums, input objects with default values, a custom scalar with @specifiedBy, custom
// directives (one repeatable), descriptions, deprecations, and extensions of every kind.
#pragma once

#include <string_view>

namespace graph::runtime::testing {

// Holds one GraphQL schema text as a compile-time constant that tests can share as common input.
// Its parts refer to each other by name without regard to order: the schema definition applies
// @audit before that directive is defined, and the extensions at the end change types from further
// up. Code that merges extensions therefore ends with Book, Author and Magazine in SearchResult,
// with LOW, HIGH and CRITICAL in Level, and with an authors field on Catalogue. Operations start
// at Catalogue and Desk, while the type called Query is an ordinary object.
inline constexpr std::string_view kLibrarySchema = R"graphql("""
A small library: books, authors and loans.
"""
schema @audit(note: "root") {
  query: Catalogue
  mutation: Desk
}

"Marks what is logged."
directive @audit(note: String = "all", level: Level = LOW) repeatable on SCHEMA | SCALAR | OBJECT | FIELD_DEFINITION | ARGUMENT_DEFINITION | INTERFACE | UNION | ENUM | ENUM_VALUE | INPUT_OBJECT | INPUT_FIELD_DEFINITION

directive @cost(weight: Int!) on FIELD_DEFINITION | FIELD

"A moment, in RFC 3339 form."
scalar DateTime @specifiedBy(url: "https://www.rfc-editor.org/rfc/rfc3339")

"Something with an identifier."
interface Node {
  id: ID!
}

interface Work implements Node {
  id: ID!
  title(language: Language = EN): String!
}

type Book implements Node & Work @audit {
  id: ID!
  title(language: Language = EN, upper: Boolean = false): String!
  "Who wrote it."
  authors: [Author!]!
  isbn: String @deprecated(reason: "Use `identifiers`.")
  pages: Int @deprecated
}

type Author implements Node {
  id: ID!
  name: String!
  works(first: Int = 10, after: String @audit(level: HIGH)): [Work!]!
}

type Magazine implements Work & Node {
  id: ID!
  title(language: Language): String!
  issue: Int
}

union SearchResult = Book | Author

enum Language {
  "English"
  EN
  FR @deprecated(reason: "Not offered any more.")
  DE @deprecated
}

enum Level {
  LOW
  HIGH
}

input LoanRequest {
  bookId: ID!
  days: Int = 14
  reader: ReaderInput!
  tags: [String!] = ["new", "fast"]
  window: Window = {from: "2024-01-01", to: null}
}

input ReaderInput {
  name: String!
  card: String @deprecated(reason: "Cards are gone.")
  next: ReaderInput
  friends: [ReaderInput!]
}

input Window {
  from: DateTime
  to: DateTime
}

type Catalogue {
  node(id: ID!): Node
  search(text: String!, limit: Int = 20, languages: [Language!] = [EN, FR]): [SearchResult!]! @cost(weight: 3)
  book(id: ID!): Book
}

type Desk {
  lend(request: LoanRequest!): Loan!
}

type Loan {
  id: ID!
  due: DateTime!
  book: Book!
}

"Never a root here: the schema definition names the roots."
type Query {
  unused: Int
}

extend type Catalogue {
  authors: [Author!]!
}

extend union SearchResult @audit = Magazine

extend enum Level {
  CRITICAL
}

extend input Window @audit {
  zone: String = "UTC"
}

extend interface Node @audit

extend scalar DateTime @audit(note: "time")

extend schema @audit(note: "again")
)graphql";

}  // namespace graph::runtime::testing
