/*
 * Turns GraphQL text into a syntax tree whose nodes live in the arena of their document. The entry
 * points at the end refuse oversized text, build the document, run a parser over it and hand it
 * out when no error was recorded. In the parser the current token picks the rule, with one token
 * of lookahead where a description or "extend" comes first. Lists in progress share one scratch
 * stack, which a finished list leaves as it found it. start() must come before any rule, because
 * it loads the first token.
 */
#include "graph/runtime/parser.h"

#include <limits>
#include <vector>

namespace graph::runtime {

// A recursive-descent parser over the lexer's tokens, one function per grammar rule.
//
// Errors are not thrown: the first one is recorded in the lexer, which then keeps
// failing, and every function returns null (or false) up the call chain. After an error
// the current token has the kind StartOfFile, which no rule accepts, so every loop ends.
// The order in which tokens are read matches the reference implementation, so that of a
// syntax error and a later lexical error the same one is reported.
class Parser {
 public:
  // The lexer is given the document's own text and arena, and the parser keeps a reference to
  // both, so the document must outlive the parser.
  Parser(ast::Document& document, const ParseOptions& options)
      : document_(document),
        arena_(document.arena_),
        lexer_(document.source_.body(), document.arena_),
        options_(options) {
    scratch_.reserve(64);
  }

  // Empty as long as nothing has failed. The entry points test this as well as the result of the
  // rule they called.
  const std::optional<SyntaxError>& error() const { return lexer_.error(); }

  // Reads the first token.
  bool start() {
    // The kind is set by hand so that expectToken() finds a match and advances, which loads the
    // first real token and counts it like later ones.
    token_.kind = TokenKind::StartOfFile;
    return expectToken(TokenKind::StartOfFile);
  }

  bool parseDocument() {
    // Without allowEmpty an empty text goes on to parseDefinition(), which reports the end of file
    // as unexpected.
    if (options_.allowEmpty && peek(TokenKind::EndOfFile)) return true;
    std::size_t mark = scratch_.size();
    do {
      const ast::Definition* definition = parseDefinition();
      if (definition == nullptr) return false;
      scratch_.push_back(definition);
    } while (!expectOptionalToken(TokenKind::EndOfFile));
    document_.definitions_ = finishList<ast::Definition>(mark);
    return !failed();
  }

  const ast::Value* parseWholeValue(bool isConst) {
    const ast::Value* value = parseValueLiteral(isConst);
    // Whatever follows the value is an error: "1 2" reads the 1 and then fails at the 2.
    if (value == nullptr || !expectToken(TokenKind::EndOfFile)) return nullptr;
    return value;
  }

  const ast::Type* parseWholeType() {
    const ast::Type* type = parseTypeReference();
    // As for values, the text must end here: "[Int] x" fails at the x.
    if (type == nullptr || !expectToken(TokenKind::EndOfFile)) return nullptr;
    return type;
  }

 private:
  // ---- Tokens ----

  bool failed() const { return lexer_.error().has_value(); }

  static ast::Location locationOf(const Token& token) { return {token.start, token.line, token.column}; }

  // Moves to the next significant token; `count` says whether it counts towards maxTokens.
  bool advance(bool count = true) {
    // Nothing is read after an error, so a caller that carries on cannot move past the place where
    // parsing failed.
    if (failed()) return false;
    // A token that lookahead() has already read must be used up first, or it would be skipped.
    if (hasNext_) {
      token_ = next_;
      hasNext_ = false;
    } else if (!lexer_.nextSignificant(token_)) {
      token_.kind = TokenKind::StartOfFile;
      return false;
    }
    // What is counted is the token just loaded; the end of file is free and a limit of 0 means
    // none. With a limit of 3, "{a b}" fails as its closing brace is loaded, because that brongs
    // the count to 4.
    if (count && options_.maxTokens != 0 && token_.kind != TokenKind::EndOfFile && ++tokenCount_ > options_.maxTokens) {
      lexer_.failAtToken(token_, "Document contains more that " + std::to_string(options_.maxTokens) +
                                     " tokens. Parsing aborted.");
      token_.kind = TokenKind::StartOfFile;
      return false;
    }
    return true;
  }

  // The token after the current one, or null on a lexical error.
  const Token* lookahead() {
    // next_ is filled once and kept until advance() takes it, so a second call gives the same
    // token. The pointer refers to that member, whose content a later lookahead replaces.
    if (!hasNext_) {
      if (failed() || !lexer_.nextSignificant(next_)) {
        token_.kind = TokenKind::StartOfFile;
        return nullptr;
      }
      hasNext_ = true;
    }
    return &next_;
  }

  bool peek(TokenKind kind) const { return token_.kind == kind; }

  bool expectToken(TokenKind kind, Token* taken = nullptr) {
    if (token_.kind == kind) {
      // The copy has to be made before advance() overwrites token_. It is filled in even when that
      // advance fails and the result is false.
      if (taken != nullptr) *taken = token_;
      return advance();
    }
    // After a lexical error the mismatch is just a consequence of it, so the error already
    // recorded is kept.
    if (!failed()) {
      std::string message = "Expected ";
      message += tokenKindDescription(kind);
      message += ", found ";
      message += tokenDescription(token_);
      message += '.';
      lexer_.failAtToken(token_, message);
    }
    return false;
  }

  // Consumes the current token when it is of `kind`.
  bool expectOptionalToken(TokenKind kind) {
    // True means that the token matched, not that the one behind it could be read. Callers learn
    // of a failure there from failed() or from the next rule they try.
    if (token_.kind != kind) return false;
    advance();
    return true;
  }

  // Keywords are ordinary Name tokens told apart by their text, so both the kind and the value
  // have to match. The lexer knows nothing of them, which lets a field be called "type".
  bool expectKeyword(std::string_view keyword) {
    if (token_.kind == TokenKind::Name && token_.value == keyword) return advance();
    if (!failed()) {
      std::string message = "Expected \"";
      message += keyword;
      message += "\", found ";
      message += tokenDescription(token_);
      message += '.';
      lexer_.failAtToken(token_, message);
    }
    return false;
  }

  // As with expectOptionalToken(), true says that the keyword was there, even if reading past it
  // failed.
  bool expectOptionalKeyword(std::string_view keyword) {
    if (token_.kind != TokenKind::Name || token_.value != keyword) return false;
    advance();
    return true;
  }

  // `token` may be the lookahead token or a saved copy instead of the current one, so that the
  // error is placed at the token it is about.
  void unexpected(const Token& token) {
    if (failed()) return;
    lexer_.failAtToken(token, "Unexpected " + tokenDescription(token) + ".");
  }

  // ---- Lists and depth ----

  template <class T>
  ast::NodeList<T> finishList(std::size_t mark) {
    // Moves the items pushed since `mark` into the arena. With a mark of 2 and five entries,
    // entries 2 to 4 become a list of three, and the first two stay for the enclosing lists.
    std::size_t n = scratch_.size() - mark;
    const T** items = arena_.allocateArray<const T*>(n);
    // The stack holds untyped pointers, and a cast from void* adjusts nothing. T must therefore be
    // exactly the type the pointer had when it was pushed, not a base or derived class of it.
    for (std::size_t i = 0; i < n; ++i) items[i] = static_cast<const T*>(scratch_[mark + i]);
    scratch_.resize(mark);
    return ast::NodeList<T>(items, static_cast<uint32_t>(n));
  }

  // open item+ close
  template <class T, class F>
  bool many(TokenKind open, F&& item, TokenKind close, ast::NodeList<T>& out) {
    if (!expectToken(open)) return false;
    // Lists nested in an item push above this mark and remove their entries before item() returns,
    // so at the end the entries from the mark on belong to this list.
    std::size_t mark = scratch_.size();
    // The item is parsed before `close` is looked for, which makes at least one necessary: "{}" as
    // a selection set fails at the closing brace.
    do {
      const T* node = item();
      if (node == nullptr) return false;
      scratch_.push_back(node);
    } while (!expectOptionalToken(close));
    out = finishList<T>(mark);
    // The loop also ends when `close` matched but the token after it could not be read; this test
    // turns that into a failure.
    return !failed();
  }

  // (open item+ close)?
  template <class T, class F>
  bool optionalMany(TokenKind open, F&& item, TokenKind close, ast::NodeList<T>& out) {
    // A missing list is a success and leaves `out` as it was. Once `open` is there many() applies,
    // so empty parentheses after a field name are an error.
    if (!peek(open)) return !failed();
    return many(open, item, close, out);
  }

  // open item* close
  template <class T, class F>
  bool any(TokenKind open, F&& item, TokenKind close, ast::NodeList<T>& out) {
    if (!expectToken(open)) return false;
    std::size_t mark = scratch_.size();
    // Here `close` is tested before an item is parsed, so "[]" gives an empty list. An unclosed
    // list ends too, because the end of file is not an item and item() returns null.
    while (!expectOptionalToken(close)) {
      const T* node = item();
      if (node == nullptr) return false;
      scratch_.push_back(node);
    }
    out = finishList<T>(mark);
    return !failed();
  }

  // delimiter? item (delimiter item)*
  template <class T, class F>
  bool delimitedMany(TokenKind delimiter, F&& item, ast::NodeList<T>& out) {
    // The leading delimiter is optional: "= | A | B" and "= A | B" give the same two names.
    expectOptionalToken(delimiter);
    std::size_t mark = scratch_.size();
    do {
      const T* node = item();
      if (node == nullptr) return false;
      scratch_.push_back(node);
    } while (expectOptionalToken(delimiter));
    // No closing token ends this list; it stops at the first token that is not a delimiter. A
    // trailing delimiter is an error, since an item must follow it.
    out = finishList<T>(mark);
    return !failed();
  }

  // One more level of nesting, opened at the current token.
  class Nesting {
   public:
    // Holds one level for the scope it is declared in. With a maxDepth of 2, "{a{b}}" is accepted
    // and "{a{b{c}}}" fails at the third opening brace. The caller must test ok() before it
    // recurses.
    explicit Nesting(Parser& parser) : parser_(parser) {
      if (++parser_.depth_ > parser_.options_.maxDepth && !parser_.failed()) {
        parser_.lexer_.failAtToken(parser_.token_, "Document nesting exceeds the maximum depth of " +
                                                       std::to_string(parser_.options_.maxDepth) + ".");
      }
    }
    // The level is given back even when it was refused, so the count stays balanced on every way
    // out of a rule.
    ~Nesting() { --parser_.depth_; }
    bool ok() const { return parser_.depth_ <= parser_.options_.maxDepth; }

   private:
    Parser& parser_;
  };

  // ---- Names and definitions ----

  bool parseName(ast::Name& name) {
    Token token;
    // expectToken() has loaded the next token by the time the name is filled in, so the name is
    // taken from a copy. On failure `name` is left alone.
    if (!expectToken(TokenKind::Name, &token)) return false;
    name.value = token.value;
    name.loc = locationOf(token);
    return true;
  }

  const ast::Definition* parseDefinition() {
    // An opening brace without a keyword is the short form of a query.
    if (peek(TokenKind::BraceL)) return parseOperationDefinition();
    bool hasDescription = peekDescription();
    // Points to the current token, or to the one after the description. Nothing is consumed here:
    // the rule chosen below starts again at the description and stores it in its node.
    const Token* keyword = &token_;
    if (hasDescription) {
      keyword = lookahead();
      if (keyword == nullptr) return nullptr;
    }
    if (keyword->kind == TokenKind::Name) {
      std::string_view k = keyword->value;
      if (k == "schema") return parseSchemaDefinition();
      if (k == "scalar") return parseScalarTypeDefinition();
      if (k == "type") return parseObjectTypeDefinition();
      if (k == "interface") return parseInterfaceTypeDefinition();
      if (k == "union") return parseUnionTypeDefinition();
      if (k == "enum") return parseEnumTypeDefinition();
      if (k == "input") return parseInputObjectTypeDefinition();
      if (k == "directive") return parseDirectiveDefinition();
      // This comes after the keywords that may carry a description, so a described query, fragment
      // or "extend" gets this message instead of being parsed.
      if (hasDescription) {
        lexer_.failAtToken(token_, "Unexpected description, descriptions are supported only on type definitions.");
        return nullptr;
      }
      if (k == "query" || k == "mutation" || k == "subscription") return parseOperationDefinition();
      if (k == "fragment") return parseFragmentDefinition();
      if (k == "extend") return parseTypeSystemExtension();
    }
    // The error is placed at the word behind the description, not at the description itself.
    unexpected(*keyword);
    return nullptr;
  }

  // ---- Operations ----

  const ast::OperationDefinition* parseOperationDefinition() {
    auto* op = arena_.make<ast::OperationDefinition>();
    op->loc = locationOf(token_);
    // The short form has no place for a name, variables or directives, so the node is done after
    // its selection set.
    if (peek(TokenKind::BraceL)) {
      op->operation = ast::OperationType::Query;
      op->selectionSet = parseSelectionSet();
      return op->selectionSet != nullptr ? op : nullptr;
    }
    if (!parseOperationType(op->operation)) return nullptr;
    // The name is optional: "query {" and "query ($a: Int) {" go straight on to the next part.
    if (peek(TokenKind::Name) && !parseName(op->name)) return nullptr;
    if (!parseVariableDefinitions(op->variableDefinitions)) return nullptr;
    if (!parseDirectives(false, op->directives)) return nullptr;
    // The selection set is required, so "query Q" on its own fails with an expected opening brace.
    op->selectionSet = parseSelectionSet();
    return op->selectionSet != nullptr ? op : nullptr;
  }

  bool parseOperationType(ast::OperationType& type) {
    Token token;
    if (!expectToken(TokenKind::Name, &token)) return false;
    if (token.value == "query") {
      type = ast::OperationType::Query;
    } else if (token.value == "mutation") {
      type = ast::OperationType::Mutation;
    } else if (token.value == "subscription") {
      type = ast::OperationType::Subscription;
    } else {
      // The word has already been consumed when it turns out to be unknown, so the error uses the
      // copy. This also covers the words inside a schema block.
      unexpected(token);
      return false;
    }
    return true;
  }

  bool parseVariableDefinitions(ast::NodeList<ast::VariableDefinition>& out) {
    return optionalMany(TokenKind::ParenL, [this] { return parseVariableDefinition(); }, TokenKind::ParenR, out);
  }

  const ast::VariableDefinition* parseVariableDefinition() {
    auto* definition = arena_.make<ast::VariableDefinition>();
    definition->loc = locationOf(token_);
    definition->variable = parseVariable();
    if (definition->variable == nullptr || !expectToken(TokenKind::Colon)) return nullptr;
    definition->type = parseTypeReference();
    if (definition->type == nullptr) return nullptr;
    if (expectOptionalToken(TokenKind::Equals)) {
      // A default value must be constant: "$a: Int = $b" is refused. The directives of the
      // definition follow the same rule.
      definition->defaultValue = parseValueLiteral(true);
      if (definition->defaultValue == nullptr) return nullptr;
    }
    if (!parseDirectives(true, definition->directives)) return nullptr;
    return definition;
  }

  // Serves both the definition of a variable and its use as a value. The node's location is that
  // of the dollar sign, while the name keeps its own.
  const ast::Variable* parseVariable() {
    auto* variable = arena_.make<ast::Variable>();
    variable->loc = locationOf(token_);
    if (!expectToken(TokenKind::Dollar) || !parseName(variable->name)) return nullptr;
    return variable;
  }

  const ast::SelectionSet* parseSelectionSet() {
    // The level is taken before anything is allocated or parsed. Fields and fragments come back
    // here for their inner selections, so this bounds the recursion through them.
    Nesting nesting(*this);
    if (!nesting.ok()) return nullptr;
    auto* set = arena_.make<ast::SelectionSet>();
    set->loc = locationOf(token_);
    if (!many(TokenKind::BraceL, [this] { return parseSelection(); }, TokenKind::BraceR, set->selections)) {
      return nullptr;
    }
    return set;
  }

  const ast::Selection* parseSelection() {
    if (peek(TokenKind::Spread)) return parseFragment();
    return parseField();
  }

  const ast::Field* parseField() {
    auto* field = arena_.make<ast::Field>();
    field->loc = locationOf(token_);
    // The token after the first name decides what that name was: in "boss: manager" the colon
    // makes "boss" the alias, while "manager" alone is the field and the alias stays unset.
    ast::Name nameOrAlias;
    if (!parseName(nameOrAlias)) return nullptr;
    if (expectOptionalToken(TokenKind::Colon)) {
      field->alias = nameOrAlias;
      if (!parseName(field->name)) return nullptr;
    } else {
      field->name = nameOrAlias;
    }
    if (!parseArguments(false, field->arguments)) return nullptr;
    if (!parseDirectives(false, field->directives)) return nullptr;
    // Sub-selections are optional in the grammar. Whether the field's type needs them cannot be
    // told here, as the parser has no schema.
    if (peek(TokenKind::BraceL)) {
      field->selectionSet = parseSelectionSet();
      if (field->selectionSet == nullptr) return nullptr;
    }
    return failed() ? nullptr : field;
  }

  bool parseArguments(bool isConst, ast::NodeList<ast::Argument>& out) {
    return optionalMany(TokenKind::ParenL, [this, isConst] { return parseArgument(isConst); }, TokenKind::ParenR, out);
  }

  const ast::Argument* parseArgument(bool isConst) {
    auto* argument = arena_.make<ast::Argument>();
    argument->loc = locationOf(token_);
    if (!parseName(argument->name) || !expectToken(TokenKind::Colon)) return nullptr;
    // The flag is passed on to the value: an argument of a field may be "$x", one of a directive
    // on a variable definition may not.
    argument->value = parseValueLiteral(isConst);
    return argument->value != nullptr ? argument : nullptr;
  }

  // A fragment spread or an inline fragment, after "...".
  const ast::Selection* parseFragment() {
    // The node begins at the dots, but these are consumed before it is known which kind of node to
    // make.
    Token start = token_;
    if (!expectToken(TokenKind::Spread)) return nullptr;
    // "on" is a Name as well, so it is tested before the spread: "... on Staff {" has a type
    // condition, "... Parts" is a spread, and "... {" or "... @include(if: $x) {" is an inline
    // fragment without a condition.
    bool hasTypeCondition = expectOptionalKeyword("on");
    if (!hasTypeCondition && peek(TokenKind::Name)) {
      auto* spread = arena_.make<ast::FragmentSpread>();
      spread->loc = locationOf(start);
      if (!parseFragmentName(spread->name) || !parseDirectives(false, spread->directives)) return nullptr;
      return spread;
    }
    auto* fragment = arena_.make<ast::InlineFragment>();
    fragment->loc = locationOf(start);
    if (hasTypeCondition) {
      fragment->typeCondition = parseNamedType();
      if (fragment->typeCondition == nullptr) return nullptr;
    }
    if (!parseDirectives(false, fragment->directives)) return nullptr;
    fragment->selectionSet = parseSelectionSet();
    return fragment->selectionSet != nullptr ? fragment : nullptr;
  }

  const ast::FragmentDefinition* parseFragmentDefinition() {
    auto* fragment = arena_.make<ast::FragmentDefinition>();
    fragment->loc = locationOf(token_);
    // The words are required in this order. "fragment on on Staff" is refused, because the first
    // "on" stands where the name belongs.
    if (!expectKeyword("fragment") || !parseFragmentName(fragment->name) || !expectKeyword("on")) return nullptr;
    fragment->typeCondition = parseNamedType();
    if (fragment->typeCondition == nullptr || !parseDirectives(false, fragment->directives)) return nullptr;
    fragment->selectionSet = parseSelectionSet();
    return fragment->selectionSet != nullptr ? fragment : nullptr;
  }

  // A name other than "on".
  bool parseFragmentName(ast::Name& name) {
    // As a fragment name, "on" would make "... on" ambiguous between a spread and a type
    // condition.
    if (token_.value == "on") {
      unexpected(token_);
      return false;
    }
    return parseName(name);
  }

  // ---- Values ----

  const ast::Value* parseValueLiteral(bool isConst) {
    // A copy, because advance() replaces the current token before the node is filled in from it.
    Token token = token_;
    switch (token.kind) {
      case TokenKind::BracketL:
        return parseList(isConst);
      case TokenKind::BraceL:
        return parseObject(isConst);
      case TokenKind::Int: {
        // Passing false leaves the token behind the literal out of the count. In "{a(b:1)}" that
        // is the closing parenthesis, so seven of the eight tokens count towards maxTokens.
        if (!advance(false)) return nullptr;
        auto* value = arena_.make<ast::IntValue>();
        value->loc = locationOf(token);
        // The number is kept as it was written. Its range is not tested here, and a long number
        // loses no digits.
        value->value = token.value;
        return value;
      }
      case TokenKind::Float: {
        if (!advance(false)) return nullptr;
        auto* value = arena_.make<ast::FloatValue>();
        value->loc = locationOf(token);
        value->value = token.value;
        return value;
      }
      case TokenKind::String:
      case TokenKind::BlockString:
        return parseStringLiteral();
      case TokenKind::Name: {
        if (!advance(false)) return nullptr;
        // true, false and null come from the lexer as names, just like enum values, so they are
        // picked out first; any other name becomes an enum value.
        if (token.value == "true" || token.value == "false") {
          auto* value = arena_.make<ast::BooleanValue>();
          value->loc = locationOf(token);
          value->value = token.value == "true";
          return value;
        }
        if (token.value == "null") {
          auto* value = arena_.make<ast::NullValue>();
          value->loc = locationOf(token);
          return value;
        }
        auto* value = arena_.make<ast::EnumValue>();
        value->loc = locationOf(token);
        value->value = token.value;
        return value;
      }
      case TokenKind::Dollar:
        if (isConst) {
          // The dollar sign is consumed to get at the variable's name for the message, while the
          // error itself is placed at the dollar sign through the copy. If that step fails, the
          // lexical error stands.
          if (!expectToken(TokenKind::Dollar)) return nullptr;
          if (token_.kind == TokenKind::Name) {
            lexer_.failAtToken(token, "Unexpected variable \"$" + std::string(token_.value) + "\" in constant value.");
          } else {
            unexpected(token);
          }
          return nullptr;
        }
        return parseVariable();
      default:
        break;
    }
    unexpected(token_);
    return nullptr;
  }

  // Serves string values and descriptions alike. As with the other literals, the token after the
  // string is not counted.
  const ast::StringValue* parseStringLiteral() {
    Token token = token_;
    if (!advance(false)) return nullptr;
    auto* value = arena_.make<ast::StringValue>();
    value->loc = locationOf(token);
    value->value = token.value;
    // The node keeps which of the two forms was used, since the text alone does not tell.
    value->block = token.kind == TokenKind::BlockString;
    return value;
  }

  const ast::ListValue* parseList(bool isConst) {
    // Values and selection sets share one depth count: in "{a(b:[1])}" the list is at level 2.
    Nesting nesting(*this);
    if (!nesting.ok()) return nullptr;
    auto* list = arena_.make<ast::ListValue>();
    list->loc = locationOf(token_);
    // any() instead of many(), since an empty list is a legal value.
    if (!any(TokenKind::BracketL, [this, isConst] { return parseValueLiteral(isConst); }, TokenKind::BracketR,
             list->values)) {
      return nullptr;
    }
    return list;
  }

  const ast::ObjectValue* parseObject(bool isConst) {
    Nesting nesting(*this);
    if (!nesting.ok()) return nullptr;
    auto* object = arena_.make<ast::ObjectValue>();
    object->loc = locationOf(token_);
    // An empty object is legal as well, unlike an empty selection set, although both use braces.
    if (!any(TokenKind::BraceL, [this, isConst] { return parseObjectField(isConst); }, TokenKind::BraceR,
             object->fields)) {
      return nullptr;
    }
    return object;
  }

  // Names are not compared with those of earlier fields: "{a: 1, a: 2}" gives two entries in the
  // order written.
  const ast::ObjectField* parseObjectField(bool isConst) {
    auto* field = arena_.make<ast::ObjectField>();
    field->loc = locationOf(token_);
    if (!parseName(field->name) || !expectToken(TokenKind::Colon)) return nullptr;
    field->value = parseValueLiteral(isConst);
    return field->value != nullptr ? field : nullptr;
  }

  // ---- Directives and types ----

  bool parseDirectives(bool isConst, ast::NodeList<ast::Directive>& out) {
    if (!peek(TokenKind::At)) return !failed();
    std::size_t mark = scratch_.size();
    // No brackets enclose this list; it goes on while another "@" follows. A directive given twice
    // is kept twice.
    while (peek(TokenKind::At)) {
      const ast::Directive* directive = parseDirective(isConst);
      if (directive == nullptr) return false;
      scratch_.push_back(directive);
    }
    out = finishList<ast::Directive>(mark);
    return !failed();
  }

  const ast::Directive* parseDirective(bool isConst) {
    auto* directive = arena_.make<ast::Directive>();
    directive->loc = locationOf(token_);
    if (!expectToken(TokenKind::At) || !parseName(directive->name) || !parseArguments(isConst, directive->arguments)) {
      return nullptr;
    }
    return directive;
  }

  const ast::Type* parseTypeReference() {
    // Types are built from the inside out. For "[Int!]!" the recursive call returns a non-null
    // Int, which is wrapped in a list and then in a second non-null type, both located at the
    // opening bracket.
    Token start = token_;
    const ast::Type* type = nullptr;
    if (peek(TokenKind::BracketL)) {
      // Only list brackets take a level; an exclamation mark adds no recursion. The level ends
      // with this block.
      Nesting nesting(*this);
      if (!nesting.ok()) return nullptr;
      // The result can be ignored: a failed advance leaves a token kind that no type starts with,
      // so the recursive call returns null.
      advance();
      const ast::Type* inner = parseTypeReference();
      if (inner == nullptr || !expectToken(TokenKind::BracketR)) return nullptr;
      auto* list = arena_.make<ast::ListType>();
      list->loc = locationOf(start);
      list->type = inner;
      type = list;
    } else {
      type = parseNamedType();
      if (type == nullptr) return nullptr;
    }
    // One exclamation mark is taken at most. In "Int!!" the second is left for the caller, which
    // finds it where something else must follow.
    if (expectOptionalToken(TokenKind::Bang)) {
      // The mark matched, but the token after it may have failed to load.
      if (failed()) return nullptr;
      auto* nonNull = arena_.make<ast::NonNullType>();
      nonNull->loc = locationOf(start);
      nonNull->type = type;
      return nonNull;
    }
    return type;
  }

  const ast::NamedType* parseNamedType() {
    auto* type = arena_.make<ast::NamedType>();
    type->loc = locationOf(token_);
    return parseName(type->name) ? type : nullptr;
  }

  // ---- The schema language ----

  bool peekDescription() const { return peek(TokenKind::String) || peek(TokenKind::BlockString); }

  // Without a description the pointer stays as it was and the result is still true, so callers can
  // chain this with the parts that follow.
  bool parseDescription(const ast::StringValue*& description) {
    if (!peekDescription()) return !failed();
    description = parseStringLiteral();
    return description != nullptr;
  }

  // No variables exist in a type definition, so arguments of directives must be constant here. T
  // is any node with a `directives` list.
  template <class T>
  bool parseConstDirectives(T& node) {
    return parseDirectives(true, node.directives);
  }

  const ast::SchemaDefinition* parseSchemaDefinition() {
    auto* schema = arena_.make<ast::SchemaDefinition>();
    schema->loc = locationOf(token_);
    if (!parseDescription(schema->description) || !expectKeyword("schema") || !parseConstDirectives(*schema)) {
      return nullptr;
    }
    // The block is required and needs an entry, unlike in parseSchemaExtension(), where directives
    // alone will do.
    if (!many(TokenKind::BraceL, [this] { return parseOperationTypeDefinition(); }, TokenKind::BraceR,
              schema->operationTypes)) {
      return nullptr;
    }
    return schema;
  }

  // Nothing here compares entries, so an operation named twice in the block is kept twice.
  const ast::OperationTypeDefinition* parseOperationTypeDefinition() {
    auto* definition = arena_.make<ast::OperationTypeDefinition>();
    definition->loc = locationOf(token_);
    if (!parseOperationType(definition->operation) || !expectToken(TokenKind::Colon)) return nullptr;
    definition->type = parseNamedType();
    return definition->type != nullptr ? definition : nullptr;
  }

  // The opening shared by the named type definitions. parseDefinition() has merely looked at the
  // keyword, so it is consumed here.
  template <class T>
  T* startTypeDefinition(std::string_view keyword) {
    auto* node = arena_.make<T>();
    // Taken before the description is read: a described type is located at its description, not at
    // its keyword.
    node->loc = locationOf(token_);
    if (!parseDescription(node->description) || !expectKeyword(keyword) || !parseName(node->name)) return nullptr;
    return node;
  }

  const ast::ScalarTypeDefinition* parseScalarTypeDefinition() {
    auto* scalar = startTypeDefinition<ast::ScalarTypeDefinition>("scalar");
    if (scalar == nullptr || !parseConstDirectives(*scalar)) return nullptr;
    return scalar;
  }

  const ast::ObjectTypeDefinition* parseObjectTypeDefinition() {
    auto* object = startTypeDefinition<ast::ObjectTypeDefinition>("type");
    // The calls follow the order of the grammar, and all three parts may be missing. "type A" is
    // thus accepted with no fields, while "type A {}" fails because a block needs an entry.
    if (object == nullptr || !parseImplementsInterfaces(object->interfaces) || !parseConstDirectives(*object) ||
        !parseFieldsDefinition(object->fields)) {
      return nullptr;
    }
    return object;
  }

  const ast::InterfaceTypeDefinition* parseInterfaceTypeDefinition() {
    auto* interface = startTypeDefinition<ast::InterfaceTypeDefinition>("interface");
    // An interface may itself implement others, so it takes the same parts as an object type.
    if (interface == nullptr || !parseImplementsInterfaces(interface->interfaces) ||
        !parseConstDirectives(*interface) || !parseFieldsDefinition(interface->fields)) {
      return nullptr;
    }
    return interface;
  }

  const ast::UnionTypeDefinition* parseUnionTypeDefinition() {
    auto* union_ = startTypeDefinition<ast::UnionTypeDefinition>("union");
    // The members are optional too: "union U" alone gives an empty list, but an equals sign must
    // be followed by a name.
    if (union_ == nullptr || !parseConstDirectives(*union_) || !parseUnionMemberTypes(union_->types)) return nullptr;
    return union_;
  }

  const ast::EnumTypeDefinition* parseEnumTypeDefinition() {
    auto* enum_ = startTypeDefinition<ast::EnumTypeDefinition>("enum");
    // "enum E" without a block is accepted with no values.
    if (enum_ == nullptr || !parseConstDirectives(*enum_) || !parseEnumValuesDefinition(enum_->values)) return nullptr;
    return enum_;
  }

  const ast::InputObjectTypeDefinition* parseInputObjectTypeDefinition() {
    auto* input = startTypeDefinition<ast::InputObjectTypeDefinition>("input");
    // The fields come from parseInputValueDef(), not parseFieldDefinition(): they can have
    // defaults but no arguments.
    if (input == nullptr || !parseConstDirectives(*input) || !parseInputFieldsDefinition(input->fields)) {
      return nullptr;
    }
    return input;
  }

  bool parseImplementsInterfaces(ast::NodeList<ast::NamedType>& out) {
    if (!expectOptionalKeyword("implements")) return !failed();
    // Names are joined by "&". In "implements A B" the list ends after A, and B is later refused
    // as the start of a definition.
    return delimitedMany(TokenKind::Amp, [this] { return parseNamedType(); }, out);
  }

  bool parseFieldsDefinition(ast::NodeList<ast::FieldDefinition>& out) {
    return optionalMany(TokenKind::BraceL, [this] { return parseFieldDefinition(); }, TokenKind::BraceR, out);
  }

  const ast::FieldDefinition* parseFieldDefinition() {
    auto* field = arena_.make<ast::FieldDefinition>();
    field->loc = locationOf(token_);
    // Arguments stand between the name and the colon, as in "size(unit: Unit = CM): Int", so they
    // have to be read before the type.
    if (!parseDescription(field->description) || !parseName(field->name) || !parseArgumentDefs(field->arguments) ||
        !expectToken(TokenKind::Colon)) {
      return nullptr;
    }
    field->type = parseTypeReference();
    if (field->type == nullptr || !parseConstDirectives(*field)) return nullptr;
    return field;
  }

  bool parseArgumentDefs(ast::NodeList<ast::InputValueDefinition>& out) {
    return optionalMany(TokenKind::ParenL, [this] { return parseInputValueDef(); }, TokenKind::ParenR, out);
  }

  // Arguments of fields, arguments of directives and fields of input types share this rule.
  const ast::InputValueDefinition* parseInputValueDef() {
    auto* input = arena_.make<ast::InputValueDefinition>();
    input->loc = locationOf(token_);
    if (!parseDescription(input->description) || !parseName(input->name) || !expectToken(TokenKind::Colon)) {
      return nullptr;
    }
    input->type = parseTypeReference();
    if (input->type == nullptr) return nullptr;
    if (expectOptionalToken(TokenKind::Equals)) {
      // The default has to be constant, but it is not compared with the type: "a: Int = true"
      // passes here.
      input->defaultValue = parseValueLiteral(true);
      if (input->defaultValue == nullptr) return nullptr;
    }
    if (!parseConstDirectives(*input)) return nullptr;
    return input;
  }

  bool parseUnionMemberTypes(ast::NodeList<ast::NamedType>& out) {
    if (!expectOptionalToken(TokenKind::Equals)) return !failed();
    // Members may start on a new line with a leading bar, since delimitedMany() skips the first
    // one.
    return delimitedMany(TokenKind::Pipe, [this] { return parseNamedType(); }, out);
  }

  bool parseEnumValuesDefinition(ast::NodeList<ast::EnumValueDefinition>& out) {
    return optionalMany(TokenKind::BraceL, [this] { return parseEnumValueDefinition(); }, TokenKind::BraceR, out);
  }

  const ast::EnumValueDefinition* parseEnumValueDefinition() {
    auto* value = arena_.make<ast::EnumValueDefinition>();
    value->loc = locationOf(token_);
    if (!parseDescription(value->description) || !parseEnumValueName(value->name) || !parseConstDirectives(*value)) {
      return nullptr;
    }
    return value;
  }

  // parseValueLiteral() reads these three words as booleans and null, so an enum value of that
  // name could not be written in a query.
  bool parseEnumValueName(ast::Name& name) {
    if (token_.value == "true" || token_.value == "false" || token_.value == "null") {
      if (!failed()) {
        lexer_.failAtToken(token_, tokenDescription(token_) + " is reserved and cannot be used for an enum value.");
      }
      return false;
    }
    return parseName(name);
  }

  bool parseInputFieldsDefinition(ast::NodeList<ast::InputValueDefinition>& out) {
    return optionalMany(TokenKind::BraceL, [this] { return parseInputValueDef(); }, TokenKind::BraceR, out);
  }

  const ast::Definition* parseTypeSystemExtension() {
    // The current token is still "extend". The word behind it selects the rule, which then
    // consumes both. A word such as "directive" is not among them and is refused.
    const Token* keyword = lookahead();
    if (keyword == nullptr) return nullptr;
    if (keyword->kind == TokenKind::Name) {
      std::string_view k = keyword->value;
      if (k == "schema") return parseSchemaExtension();
      if (k == "scalar") return parseScalarTypeExtension();
      if (k == "type") return parseObjectTypeExtension();
      if (k == "interface") return parseInterfaceTypeExtension();
      if (k == "union") return parseUnionTypeExtension();
      if (k == "enum") return parseEnumTypeExtension();
      if (k == "input") return parseInputObjectTypeExtension();
    }
    unexpected(*keyword);
    return nullptr;
  }

  const ast::SchemaExtension* parseSchemaExtension() {
    auto* schema = arena_.make<ast::SchemaExtension>();
    schema->loc = locationOf(token_);
    // The braces are optional here, but must hold an entry when present.
    if (!expectKeyword("extend") || !expectKeyword("schema") || !parseConstDirectives(*schema) ||
        !optionalMany(TokenKind::BraceL, [this] { return parseOperationTypeDefinition(); }, TokenKind::BraceR,
                      schema->operationTypes)) {
      return nullptr;
    }
    // An extension has to add something. The error is placed at the token where the addition was
    // expected.
    if (schema->directives.empty() && schema->operationTypes.empty()) {
      unexpected(token_);
      return nullptr;
    }
    return schema;
  }

  // The counterpart of startTypeDefinition() for extensions, which take no description.
  template <class T>
  T* startTypeExtension(std::string_view keyword) {
    auto* node = arena_.make<T>();
    node->loc = locationOf(token_);
    if (!expectKeyword("extend") || !expectKeyword(keyword) || !parseName(node->name)) return nullptr;
    return node;
  }

  // Callers must have dealt with a null node before, because they read its lists to work out
  // `empty`.
  template <class T>
  T* unexpectedIfEmpty(T* node, bool empty) {
    if (empty) {
      unexpected(token_);
      return nullptr;
    }
    return node;
  }

  const ast::ScalarTypeExtension* parseScalarTypeExtension() {
    auto* scalar = startTypeExtension<ast::ScalarTypeExtension>("scalar");
    if (scalar == nullptr || !parseConstDirectives(*scalar)) return nullptr;
    // Directives are the one thing that a scalar can be extended with.
    return unexpectedIfEmpty(scalar, scalar->directives.empty());
  }

  const ast::ObjectTypeExtension* parseObjectTypeExtension() {
    auto* object = startTypeExtension<ast::ObjectTypeExtension>("type");
    if (object == nullptr || !parseImplementsInterfaces(object->interfaces) || !parseConstDirectives(*object) ||
        !parseFieldsDefinition(object->fields)) {
      return nullptr;
    }
    // One of the three parts is enough: "extend type A @d" is accepted and "extend type A" is not.
    return unexpectedIfEmpty(object, object->interfaces.empty() && object->directives.empty() && object->fields.empty());
  }

  const ast::InterfaceTypeExtension* parseInterfaceTypeExtension() {
    auto* interface = startTypeExtension<ast::InterfaceTypeExtension>("interface");
    if (interface == nullptr || !parseImplementsInterfaces(interface->interfaces) ||
        !parseConstDirectives(*interface) || !parseFieldsDefinition(interface->fields)) {
      return nullptr;
    }
    return unexpectedIfEmpty(interface,
                             interface->interfaces.empty() && interface->directives.empty() && interface->fields.empty());
  }

  const ast::UnionTypeExtension* parseUnionTypeExtension() {
    auto* union_ = startTypeExtension<ast::UnionTypeExtension>("union");
    if (union_ == nullptr || !parseConstDirectives(*union_) || !parseUnionMemberTypes(union_->types)) return nullptr;
    // Both lists are read before the test, so the error for an empty extension lands behind the
    // union's name.
    return unexpectedIfEmpty(union_, union_->directives.empty() && union_->types.empty());
  }

  const ast::EnumTypeExtension* parseEnumTypeExtension() {
    auto* enum_ = startTypeExtension<ast::EnumTypeExtension>("enum");
    if (enum_ == nullptr || !parseConstDirectives(*enum_) || !parseEnumValuesDefinition(enum_->values)) return nullptr;
    return unexpectedIfEmpty(enum_, enum_->directives.empty() && enum_->values.empty());
  }

  const ast::InputObjectTypeExtension* parseInputObjectTypeExtension() {
    auto* input = startTypeExtension<ast::InputObjectTypeExtension>("input");
    if (input == nullptr || !parseConstDirectives(*input) || !parseInputFieldsDefinition(input->fields)) {
      return nullptr;
    }
    // The same rule as for the other extensions: either directives or fields must be there.
    return unexpectedIfEmpty(input, input->directives.empty() && input->fields.empty());
  }

  const ast::DirectiveDefinition* parseDirectiveDefinition() {
    auto* directive = arena_.make<ast::DirectiveDefinition>();
    directive->loc = locationOf(token_);
    if (!parseDescription(directive->description) || !expectKeyword("directive") || !expectToken(TokenKind::At) ||
        !parseName(directive->name) || !parseArgumentDefs(directive->arguments)) {
      return nullptr;
    }
    // The word is optional and stands before "on"; without it the flag is false.
    directive->repeatable = expectOptionalKeyword("repeatable");
    if (!expectKeyword("on")) return nullptr;
    // At least one location is needed, and a leading bar is allowed, as in "on | FIELD | QUERY".
    if (!delimitedMany(TokenKind::Pipe, [this] { return parseDirectiveLocation(); }, directive->locations)) {
      return nullptr;
    }
    return directive;
  }

  const ast::DirectiveLocationName* parseDirectiveLocation() {
    Token start = token_;
    auto* location = arena_.make<ast::DirectiveLocationName>();
    if (!parseName(location->name)) return nullptr;
    std::optional<ast::DirectiveLocation> known = ast::directiveLocationFromName(location->name.value);
    if (!known) {
      // parseName() has moved past the name, so the saved token is what places the error at the
      // unknown location.
      unexpected(start);
      return nullptr;
    }
    location->location = *known;
    return location;
  }

  ast::Document& document_;
  Arena& arena_;
  Lexer lexer_;
  ParseOptions options_;
  Token token_;
  // Meaningful while hasNext_ is set; advance() moves it into token_.
  Token next_;
  bool hasNext_ = false;
  uint32_t tokenCount_ = 0;
  // The selection sets, list and object values and list types open at the moment, counted
  // together.
  uint32_t depth_ = 0;
  std::vector<const void*> scratch_;  // the items of the lists being parsed, innermost last
};

namespace {

// Offsets are 32-bit.
constexpr std::size_t kMaxSourceSize = std::numeric_limits<uint32_t>::max() - 1;

// The first arena block: a document's nodes take some ten times its text, so this holds
// most documents in one block.
std::size_t arenaChunkFor(std::size_t textSize) {
  // A text of 100 bytes gets 1712. From 87339 bytes on the limit of 1 MiB applies. Both callers
  // have tested the size by then, which keeps the product well within a 64-bit size_t.
  std::size_t chunk = textSize * 12 + 512;
  return chunk > (std::size_t(1) << 20) ? (std::size_t(1) << 20) : chunk;
}

// No parser exists when the size is tested, so the error is made by hand and points to the start
// of the text.
std::optional<SyntaxError> tooLarge() {
  SyntaxError e;
  e.message = "Syntax Error: Document is too large.";
  e.line = 1;
  e.column = 1;
  return e;
}

// Every failing rule records an error; this only guards the result's promise that a
// missing document comes with an error.
std::optional<SyntaxError> internalFailure() {
  SyntaxError e;
  e.message = "Syntax Error: Invalid document.";
  e.line = 1;
  e.column = 1;
  return e;
}

// The common part of parseValue() and parseType(). The text is copied into a document of its own,
// so the caller's buffer is not needed afterwards.
template <class Node, class F>
ParsedNode<Node> parseNode(std::string_view text, const ParseOptions& options, F&& parseFn) {
  ParsedNode<Node> result;
  if (text.size() > kMaxSourceSize) {
    result.error = tooLarge();
    return result;
  }
  auto document = std::make_shared<ast::Document>(Source(std::string(text)), arenaChunkFor(text.size()));
  Parser parser(*document, options);
  const Node* node = nullptr;
  // When the first token cannot be read the rule is not run, and the null node leads to the error
  // below.
  if (parser.start()) node = parseFn(parser);
  if (parser.error() || node == nullptr) {
    result.error = parser.error() ? parser.error() : internalFailure();
    return result;
  }
  result.node = node;
  // The node lies in the document's arena, so the result has to carry both. Moving the shared
  // pointer leaves the document, and with it the node, where it is.
  result.document = std::move(document);
  return result;
}

}  // namespace

ParseResult parse(Source source, const ParseOptions& options) {
  ParseResult result;
  if (source.body().size() > kMaxSourceSize) {
    result.error = tooLarge();
    return result;
  }
  // Worked out in a statement of its own: as an argument below it might be evaluated after the
  // source has been moved from.
  std::size_t chunk = arenaChunkFor(source.body().size());
  auto document = std::make_shared<ast::Document>(std::move(source), chunk);
  Parser parser(*document, options);
  bool ok = parser.start() && parser.parseDocument();
  // Either sign of failure is enough. The half-built tree is then released with the local pointer,
  // and the result carries just the error.
  if (!ok || parser.error()) {
    result.error = parser.error() ? parser.error() : internalFailure();
    return result;
  }
  result.document = std::move(document);
  return result;
}

ParsedNode<ast::Value> parseValue(std::string_view text, bool isConst, const ParseOptions& options) {
  // With isConst set, a variable anywhere in the value is refused, also inside lists and objects.
  return parseNode<ast::Value>(text, options, [isConst](Parser& p) { return p.parseWholeValue(isConst); });
}

ParsedNode<ast::Type> parseType(std::string_view text, const ParseOptions& options) {
  // Parses the type's notation alone; whether a type of that name exists is not looked up.
  return parseNode<ast::Type>(text, options, [](Parser& p) { return p.parseWholeType(); });
}

}  // namespace graph::runtime
