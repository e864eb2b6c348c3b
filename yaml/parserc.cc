// Event parser: turns the token stream into events by the YAML 1.1 grammar,
// processing directives, expanding tag handles and supplying empty scalars.
#include <algorithm>
#include <initializer_list>
#include <utility>

#include "yaml/yamlh.h"
#include "yaml/yamlprivateh.h"

namespace yaml {

namespace {

// Returns the token at the head of the queue, asking for more tokens only when none is available.
// nullptr means fetching failed, and every caller then returns false.
yaml_token_t* peek_token(yaml_parser_t* parser) {
  if (parser->token_available || yaml_parser_fetch_more_tokens(parser)) {
    return &parser->tokens[parser->tokens_head];
  }
  return nullptr;
}

// Consumes the head token. Clearing token_available makes the next peek_token fetch again.
// Consuming the stream-end token sets stream_end_produced, after which yaml_parser_parse returns
// true at once.
void skip_token(yaml_parser_t* parser) {
  parser->token_available = false;
  parser->tokens_parsed++;
  parser->stream_end_produced = parser->tokens[parser->tokens_head].typ == token_stream_end;
  parser->tokens_head++;
}

// Records the problem and returns false, so callers can return its result as their own failure.
bool yaml_parser_set_parser_error(yaml_parser_t* parser, const char* problem, yaml_mark_t problem_mark) {
  parser->error = error_parser;
  parser->problem = problem;
  parser->problem_mark = problem_mark;
  return false;
}

// Same as above, but also records a context mark, which callers set to the start of the enclosing
// node or collection.
bool yaml_parser_set_parser_error_context(yaml_parser_t* parser, const char* context, yaml_mark_t context_mark,
                                          const char* problem, yaml_mark_t problem_mark) {
  parser->error = error_parser;
  parser->context = context;
  parser->context_mark = context_mark;
  parser->problem = problem;
  parser->problem_mark = problem_mark;
  return false;
}

// Resumes the state pushed when the current node began. Each finished node pops exactly one state,
// so every push must be matched by exactly one pop.
void Pop(yaml_parser_t* parser) {
  parser->state = parser->states.back();
  parser->states.pop_back();
}

// Removes and returns the start mark of the innermost open collection, which TakeCollectionStart
// pushed. Both collection ends and errors pop it.
yaml_mark_t PopMark(yaml_parser_t* parser) {
  yaml_mark_t m = parser->marks.back();
  parser->marks.pop_back();
  return m;
}

void MakeEvent(yaml_event_t* event, yaml_event_type_t typ, yaml_mark_t start, yaml_mark_t end) {
  event->typ = typ;
  event->start_mark = start;
  event->end_mark = end;
}

// Stands for a node the text leaves out, such as the value after a bare "key:". The event is a
// plain, implicit scalar with zero width at mark, its other fields left as reset.
bool yaml_parser_process_empty_scalar(yaml_event_t* event, yaml_mark_t mark) {
  event->reset();
  MakeEvent(event, event_scalar, mark, mark);
  event->implicit = true;
  event->style = scalar_style_plain;
  return true;
}

void yaml_parser_append_tag_directive(yaml_parser_t* parser, const yaml_tag_directive_t& value) {
  parser->tag_directives.push_back(value);
}

// Reads the run of %YAML and %TAG tokens before a document. Only version 1.1 is accepted, and a
// second %YAML is an error. Each %TAG is checked against the handles the parser already holds,
// which are cleared at every document end. It is then added to the parser for resolving tags and
// to the list handed back for the event. Outputs are written only on success.
bool yaml_parser_process_directives(yaml_parser_t* parser,
                                    std::optional<yaml_version_directive_t>* version_directive_ref,
                                    std::vector<yaml_tag_directive_t>* tag_directives_ref) {
  std::optional<yaml_version_directive_t> version_directive;
  std::vector<yaml_tag_directive_t> tag_directives;

  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  while (token->typ == token_version_directive || token->typ == token_tag_directive) {
    if (token->typ == token_version_directive) {
      if (version_directive) {
        return yaml_parser_set_parser_error(parser, "found duplicate %YAML directive", token->start_mark);
      }
      if (token->major != 1 || token->minor != 1) {
        return yaml_parser_set_parser_error(parser, "found incompatible YAML document", token->start_mark);
      }
      version_directive = yaml_version_directive_t{token->major, token->minor};
    } else {
      for (const yaml_tag_directive_t& d : parser->tag_directives) {
        if (d.handle == token->value) {
          return yaml_parser_set_parser_error(parser, "found duplicate %TAG directive", token->start_mark);
        }
      }
      // Moving out of the token is allowed because it is skipped right after.
      yaml_tag_directive_t value{std::move(token->value), std::move(token->prefix)};
      yaml_parser_append_tag_directive(parser, value);
      tag_directives.push_back(std::move(value));
    }
    skip_token(parser);
    token = peek_token(parser);
    if (token == nullptr) return false;
  }

  // The "!" and "!!" handles are added only when no %TAG defined them, so a document can override
  // either one.
  static const yaml_tag_directive_t kDefaults[] = {{"!", "!"}, {"!!", "tag:yaml.org,2002:"}};
  for (const yaml_tag_directive_t& def : kDefaults) {
    bool found = false;
    for (const yaml_tag_directive_t& d : parser->tag_directives) {
      if (d.handle == def.handle) {
        found = true;
        break;
      }
    }
    if (!found) yaml_parser_append_tag_directive(parser, def);
  }

  if (version_directive_ref != nullptr) *version_directive_ref = version_directive;
  if (tag_directives_ref != nullptr) *tag_directives_ref = std::move(tag_directives);
  return true;
}

bool yaml_parser_parse_stream_start(yaml_parser_t* parser, yaml_event_t* event) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  // The first token must be stream start, and its encoding is copied onto the event.
  if (token->typ != token_stream_start) {
    return yaml_parser_set_parser_error(parser, "did not find expected <stream-start>", token->start_mark);
  }
  parser->state = yaml_state_implicit_document_start;
  MakeEvent(event, event_stream_start, token->start_mark, token->end_mark);
  event->encoding = token->encoding;
  skip_token(parser);
  return true;
}

// With implicit set, a document may begin straight with content. Otherwise any "..." tokens are
// skipped, and the document must begin with directives and then "---". Stream end gives the
// stream-end event in either mode, so an empty stream is just stream start followed by stream end.
bool yaml_parser_parse_document_start(yaml_parser_t* parser, yaml_event_t* event, bool implicit) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;

  // Extra "..." before a document.
  if (!implicit) {
    while (token->typ == token_document_end) {
      skip_token(parser);
      token = peek_token(parser);
      if (token == nullptr) return false;
    }
  }

  // Content with no directives or "---" in front starts an implicit document. Directives are
  // processed only to install the default handles. The token stays in place for the root node, and
  // document_end is pushed to run after it.
  if (implicit && token->typ != token_version_directive && token->typ != token_tag_directive &&
      token->typ != token_document_start && token->typ != token_stream_end) {
    if (!yaml_parser_process_directives(parser, nullptr, nullptr)) return false;
    token = peek_token(parser);
    if (token == nullptr) return false;
    parser->states.push_back(yaml_state_document_end);
    parser->state = yaml_state_block_node;
    MakeEvent(event, event_document_start, token->start_mark, token->end_mark);
    return true;
  }

  if (token->typ == token_stream_end) {
    parser->state = yaml_state_end;
    MakeEvent(event, event_stream_end, token->start_mark, token->end_mark);
    skip_token(parser);
    return true;
  }

  yaml_mark_t start_mark = token->start_mark;
  std::optional<yaml_version_directive_t> version_directive;
  std::vector<yaml_tag_directive_t> tag_directives;
  // An explicit document: after its directives a "---" is required, and the document_content state
  // then allows an empty document.
  if (!yaml_parser_process_directives(parser, &version_directive, &tag_directives)) return false;
  token = peek_token(parser);
  if (token == nullptr) return false;
  if (token->typ != token_document_start) {
    return yaml_parser_set_parser_error(parser, "did not find expected <document start>", token->start_mark);
  }
  parser->states.push_back(yaml_state_document_end);
  parser->state = yaml_state_document_content;
  MakeEvent(event, event_document_start, start_mark, token->end_mark);
  event->version_directive = version_directive;
  event->tag_directives = std::move(tag_directives);
  skip_token(parser);
  return true;
}

bool yaml_parser_parse_node(yaml_parser_t* parser, yaml_event_t* event, bool block, bool indentless_sequence);

// Runs right after "---". When the next token already ends this document or starts another, the
// root is an empty scalar; for example, "---\n---\n" yields two documents each holding an empty
// scalar.
bool yaml_parser_parse_document_content(yaml_parser_t* parser, yaml_event_t* event) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  if (token->typ == token_version_directive || token->typ == token_tag_directive ||
      token->typ == token_document_start || token->typ == token_document_end || token->typ == token_stream_end) {
    Pop(parser);
    return yaml_parser_process_empty_scalar(event, token->start_mark);
  }
  return yaml_parser_parse_node(parser, event, true, false);
}

// Emits document end whether or not "..." is present. implicit records whether it was absent, and
// in that case the end mark equals the start mark. Clearing the tag directives keeps handles from
// reaching the next document. The next state then needs directives, "---" or stream end.
bool yaml_parser_parse_document_end(yaml_parser_t* parser, yaml_event_t* event) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  yaml_mark_t start_mark = token->start_mark;
  yaml_mark_t end_mark = token->start_mark;
  bool implicit = true;
  if (token->typ == token_document_end) {
    end_mark = token->end_mark;
    skip_token(parser);
    implicit = false;
  }
  parser->tag_directives.clear();
  parser->state = yaml_state_document_start;
  MakeEvent(event, event_document_end, start_mark, end_mark);
  event->implicit = implicit;
  return true;
}

// Emits the event for one node: an alias, a scalar, or the start of a collection whose entries
// later states parse. Anchor and tag may come in either order. start_mark is set from the first
// property, and end_mark moves to the last one read.
bool yaml_parser_parse_node(yaml_parser_t* parser, yaml_event_t* event, bool block, bool indentless_sequence) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;

  // An alias is a complete node and may carry no properties, so the state pops at once.
  if (token->typ == token_alias) {
    Pop(parser);
    MakeEvent(event, event_alias, token->start_mark, token->end_mark);
    event->anchor = std::move(token->value);
    skip_token(parser);
    return true;
  }

  yaml_mark_t start_mark = token->start_mark;
  yaml_mark_t end_mark = token->start_mark;
  yaml_mark_t tag_mark;
  bool tag_token = false;
  std::string anchor, tag_handle, tag_suffix, tag;
  if (token->typ == token_anchor) {
    anchor = std::move(token->value);
    start_mark = token->start_mark;
    end_mark = token->end_mark;
    skip_token(parser);
    token = peek_token(parser);
    if (token == nullptr) return false;
    if (token->typ == token_tag) {
      tag_token = true;
      tag_handle = std::move(token->value);
      tag_suffix = std::move(token->suffix);
      tag_mark = token->start_mark;
      end_mark = token->end_mark;
      skip_token(parser);
      token = peek_token(parser);
      if (token == nullptr) return false;
    }
  } else if (token->typ == token_tag) {
    tag_token = true;
    tag_handle = std::move(token->value);
    tag_suffix = std::move(token->suffix);
    start_mark = token->start_mark;
    tag_mark = token->start_mark;
    end_mark = token->end_mark;
    skip_token(parser);
    token = peek_token(parser);
    if (token == nullptr) return false;
    if (token->typ == token_anchor) {
      anchor = std::move(token->value);
      end_mark = token->end_mark;
      skip_token(parser);
      token = peek_token(parser);
      if (token == nullptr) return false;
    }
  }

  if (tag_token) {
    // An empty handle means the verbatim form, whose suffix is the whole tag. Otherwise the
    // handle's prefix goes in front; for example, "!!str" with the default handles becomes
    // tag:yaml.org,2002:str.
    if (tag_handle.empty()) {
      tag = std::move(tag_suffix);
    } else {
      bool found = false;
      for (const yaml_tag_directive_t& d : parser->tag_directives) {
        if (d.handle == tag_handle) {
          tag = d.prefix + tag_suffix;
          found = true;
          break;
        }
      }
      // An unknown handle, or one whose expansion is empty, is an error marked at the tag.
      if (!found || tag.empty()) {
        return yaml_parser_set_parser_error_context(parser, "while parsing a node", start_mark,
                                                    "found undefined tag handle", tag_mark);
      }
    }
  }

  bool implicit = tag.empty();
  // Only entries of block mappings pass indentless_sequence, so a "-" at the same indentation as
  // its key starts a sequence there. The "-" is left for the entry state, and no mark is pushed
  // because no block-end token will close this sequence.
  if (indentless_sequence && token->typ == token_block_entry) {
    end_mark = token->end_mark;
    parser->state = yaml_state_indentless_sequence_entry;
    MakeEvent(event, event_sequence_start, start_mark, end_mark);
    event->anchor = std::move(anchor);
    event->tag = std::move(tag);
    event->implicit = implicit;
    event->style = sequence_style_block;
    return true;
  }
  if (token->typ == token_scalar) {
    bool plain_implicit = false;
    bool quoted_implicit = false;
    end_mark = token->end_mark;
    // plain_implicit means no tag on a plain scalar, or the non-specific "!". quoted_implicit
    // means no tag on any other style. For example, quoted 'yes' gives false and true, while "!
    // yes" gives true and false.
    if ((tag.empty() && token->style == scalar_style_plain) || tag == "!") {
      plain_implicit = true;
    } else if (tag.empty()) {
      quoted_implicit = true;
    }
    Pop(parser);
    MakeEvent(event, event_scalar, start_mark, end_mark);
    event->anchor = std::move(anchor);
    event->tag = std::move(tag);
    event->value = std::move(token->value);
    event->implicit = plain_implicit;
    event->quoted_implicit = quoted_implicit;
    event->style = token->style;
    skip_token(parser);
    return true;
  }
  // Block collections count only in block context; in a flow node they fall through to the error
  // below. The start token is left for the first-entry state, which consumes it and pushes its
  // mark.
  if (token->typ == token_flow_sequence_start || token->typ == token_flow_mapping_start ||
      (block && (token->typ == token_block_sequence_start || token->typ == token_block_mapping_start))) {
    end_mark = token->end_mark;
    bool sequence = token->typ == token_flow_sequence_start || token->typ == token_block_sequence_start;
    bool flow = token->typ == token_flow_sequence_start || token->typ == token_flow_mapping_start;
    if (sequence) {
      parser->state = flow ? yaml_state_flow_sequence_first_entry : yaml_state_block_sequence_first_entry;
    } else {
      parser->state = flow ? yaml_state_flow_mapping_first_key : yaml_state_block_mapping_first_key;
    }
    MakeEvent(event, sequence ? event_sequence_start : event_mapping_start, start_mark, end_mark);
    event->anchor = std::move(anchor);
    event->tag = std::move(tag);
    event->implicit = implicit;
    event->style = flow ? sequence_style_flow : sequence_style_block;
    return true;
  }
  // Properties with no content after them, as in "key: !t", make an empty plain scalar that
  // carries them.
  if (!anchor.empty() || !tag.empty()) {
    Pop(parser);
    MakeEvent(event, event_scalar, start_mark, end_mark);
    event->anchor = std::move(anchor);
    event->tag = std::move(tag);
    event->implicit = implicit;
    event->quoted_implicit = false;
    event->style = scalar_style_plain;
    return true;
  }
  return yaml_parser_set_parser_error_context(
      parser, block ? "while parsing a block node" : "while parsing a flow node", start_mark,
      "did not find expected node content", token->start_mark);
}

// Takes the start token of a collection, keeping its mark for errors.
// Ends a collection at its end token.
bool EndCollection(yaml_parser_t* parser, yaml_event_t* event, yaml_event_type_t typ) {
  // Callers have just peeked the end token, so the head is filled. Its span becomes the event's
  // span, and the state and mark pushed for this collection are both dropped before the token is
  // consumed.
  yaml_token_t* token = &parser->tokens[parser->tokens_head];
  Pop(parser);
  PopMark(parser);
  MakeEvent(event, typ, token->start_mark, token->end_mark);
  skip_token(parser);
  return true;
}

bool TakeCollectionStart(yaml_parser_t* parser) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  // The first-entry states call this on the flow or block start token that parse_node left
  // unconsumed.
  parser->marks.push_back(token->start_mark);
  skip_token(parser);
  return true;
}

// After a "-", "?" or ":" in block context: a node follows unless the next
// token is one of `none_if`; then the entry is an empty scalar at the end of
// the indicator. Either way `next` is the state after the entry.
bool ParseBlockEntry(yaml_parser_t* parser, yaml_event_t* event, yaml_parser_state_t next, bool indentless,
                     std::initializer_list<yaml_token_type_t> none_if) {
  // The mark is the end of the indicator, taken before it is skipped, so an empty entry sits right
  // after the "-", "?" or ":".
  yaml_mark_t mark = parser->tokens[parser->tokens_head].end_mark;
  skip_token(parser);
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  if (std::find(none_if.begin(), none_if.end(), token->typ) == none_if.end()) {
    // The next state is pushed only when a node follows, since that node pops it when it ends. An
    // empty entry sets the state directly instead.
    parser->states.push_back(next);
    return yaml_parser_parse_node(parser, event, true, indentless);
  }
  parser->state = next;
  return yaml_parser_process_empty_scalar(event, mark);
}

bool yaml_parser_parse_block_sequence_entry(yaml_parser_t* parser, yaml_event_t* event, bool first) {
  if (first && !TakeCollectionStart(parser)) return false;
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  if (token->typ == token_block_entry) {
    // A "-" followed at once by another "-" or by the block end is an empty entry; for example, "-
    // \n- b" gives an empty scalar and then b.
    return ParseBlockEntry(parser, event, yaml_state_block_sequence_entry, false,
                           {token_block_entry, token_block_end});
  }
  if (token->typ == token_block_end) {
    return EndCollection(parser, event, event_sequence_end);
  }
  // Any other token inside the sequence is an error, with the collection's start mark as context.
  yaml_mark_t context_mark = PopMark(parser);
  return yaml_parser_set_parser_error_context(parser, "while parsing a block collection", context_mark,
                                              "did not find expected '-' indicator", token->start_mark);
}

// An indentless sequence has no block-start or block-end token, so no mark was pushed and anything
// but "-" ends it. The end event has zero width at that token, which stays for the enclosing
// mapping.
bool yaml_parser_parse_indentless_sequence_entry(yaml_parser_t* parser, yaml_event_t* event) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  if (token->typ == token_block_entry) {
    // An empty entry here may be followed directly by the enclosing mapping's next key or value.
    return ParseBlockEntry(parser, event, yaml_state_indentless_sequence_entry, false,
                           {token_block_entry, token_key, token_value, token_block_end});
  }
  Pop(parser);
  MakeEvent(event, event_sequence_end, token->start_mark, token->start_mark);
  return true;
}

bool yaml_parser_parse_block_mapping_key(yaml_parser_t* parser, yaml_event_t* event, bool first) {
  if (first && !TakeCollectionStart(parser)) return false;
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  if (token->typ == token_key) {
    // Keys and values pass indentless as true, so either may be a sequence at the mapping's own
    // indentation.
    return ParseBlockEntry(parser, event, yaml_state_block_mapping_value, true,
                           {token_key, token_value, token_block_end});
  }
  if (token->typ == token_block_end) {
    return EndCollection(parser, event, event_mapping_end);
  }
  yaml_mark_t context_mark = PopMark(parser);
  return yaml_parser_set_parser_error_context(parser, "while parsing a block mapping", context_mark,
                                              "did not find expected key", token->start_mark);
}

bool yaml_parser_parse_block_mapping_value(yaml_parser_t* parser, yaml_event_t* event) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  if (token->typ == token_value) {
    return ParseBlockEntry(parser, event, yaml_state_block_mapping_key, true,
                           {token_key, token_value, token_block_end});
  }
  // A key with no ":" after it gets an empty scalar value at the next token, which is left
  // unconsumed.
  parser->state = yaml_state_block_mapping_key;
  return yaml_parser_process_empty_scalar(event, token->start_mark);
}

// Between two entries of a flow collection a "," must stand.
bool TakeFlowEntry(yaml_parser_t* parser, const char* context, const char* problem, yaml_token_t** token) {
  // Consumes the ',' and peeks past it. A missing ',' sets the error with the collection's start
  // mark. A failed peek returns false without setting a parser error here.
  if ((*token)->typ != token_flow_entry) {
    yaml_mark_t context_mark = PopMark(parser);
    return yaml_parser_set_parser_error_context(parser, context, context_mark, problem, (*token)->start_mark);
  }
  skip_token(parser);
  *token = peek_token(parser);
  return *token != nullptr;
}

bool yaml_parser_parse_flow_sequence_entry(yaml_parser_t* parser, yaml_event_t* event, bool first) {
  if (first && !TakeCollectionStart(parser)) return false;
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  if (token->typ != token_flow_sequence_end) {
    // No ',' is needed before the first entry. After a ',' a "]" may still follow, so a trailing
    // comma ends the sequence without an extra entry.
    if (!first && !TakeFlowEntry(parser, "while parsing a flow sequence", "did not find expected ',' or ']'", &token)) return false;
    // A key token inside a flow sequence starts a one-pair mapping with flow style. The three
    // entry_mapping states then parse its key, its value and its end.
    if (token->typ == token_key) {
      parser->state = yaml_state_flow_sequence_entry_mapping_key;
      MakeEvent(event, event_mapping_start, token->start_mark, token->end_mark);
      event->implicit = true;
      event->style = mapping_style_flow;
      skip_token(parser);
      return true;
    }
    if (token->typ != token_flow_sequence_end) {
      parser->states.push_back(yaml_state_flow_sequence_entry);
      return yaml_parser_parse_node(parser, event, false, false);
    }
  }
  return EndCollection(parser, event, event_sequence_end);
}

bool yaml_parser_parse_flow_sequence_entry_mapping_key(yaml_parser_t* parser, yaml_event_t* event) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  // A pair that starts with ":" or ends at once gets an empty key.
  if (token->typ != token_value && token->typ != token_flow_entry && token->typ != token_flow_sequence_end) {
    parser->states.push_back(yaml_state_flow_sequence_entry_mapping_value);
    return yaml_parser_parse_node(parser, event, false, false);
  }
  yaml_mark_t mark = token->start_mark;
  parser->state = yaml_state_flow_sequence_entry_mapping_value;
  return yaml_parser_process_empty_scalar(event, mark);
}

bool yaml_parser_parse_flow_sequence_entry_mapping_value(yaml_parser_t* parser, yaml_event_t* event) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  if (token->typ == token_value) {
    skip_token(parser);
    token = peek_token(parser);
    if (token == nullptr) return false;
    // A ":" with nothing after it gets an empty value, as does a missing ":".
    if (token->typ != token_flow_entry && token->typ != token_flow_sequence_end) {
      parser->states.push_back(yaml_state_flow_sequence_entry_mapping_end);
      return yaml_parser_parse_node(parser, event, false, false);
    }
  }
  parser->state = yaml_state_flow_sequence_entry_mapping_end;
  return yaml_parser_process_empty_scalar(event, token->start_mark);
}

bool yaml_parser_parse_flow_sequence_entry_mapping_end(yaml_parser_t* parser, yaml_event_t* event) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  parser->state = yaml_state_flow_sequence_entry;
  // The event has zero width at the next token, which is not consumed; the flow sequence state
  // handles that ',' or ']'.
  MakeEvent(event, event_mapping_end, token->start_mark, token->start_mark);
  return true;
}

bool yaml_parser_parse_flow_mapping_key(yaml_parser_t* parser, yaml_event_t* event, bool first) {
  if (first && !TakeCollectionStart(parser)) return false;
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  if (token->typ != token_flow_mapping_end) {
    if (!first && !TakeFlowEntry(parser, "while parsing a flow mapping", "did not find expected ',' or '}'", &token)) return false;
    if (token->typ == token_key) {
      // After a key token the key itself may be missing, in which case it becomes an empty scalar.
      skip_token(parser);
      token = peek_token(parser);
      if (token == nullptr) return false;
      if (token->typ != token_value && token->typ != token_flow_entry && token->typ != token_flow_mapping_end) {
        parser->states.push_back(yaml_state_flow_mapping_value);
        return yaml_parser_parse_node(parser, event, false, false);
      }
      parser->state = yaml_state_flow_mapping_value;
      return yaml_parser_process_empty_scalar(event, token->start_mark);
    }
    // An entry with no key token is parsed as a key, and the pushed empty-value state then emits
    // its empty value.
    if (token->typ != token_flow_mapping_end) {
      parser->states.push_back(yaml_state_flow_mapping_empty_value);
      return yaml_parser_parse_node(parser, event, false, false);
    }
  }
  return EndCollection(parser, event, event_mapping_end);
}

bool yaml_parser_parse_flow_mapping_value(yaml_parser_t* parser, yaml_event_t* event, bool empty) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  // The entry had no key token, so its value is an empty scalar at the next token, which stays for
  // the key state.
  if (empty) {
    parser->state = yaml_state_flow_mapping_key;
    return yaml_parser_process_empty_scalar(event, token->start_mark);
  }
  if (token->typ == token_value) {
    skip_token(parser);
    token = peek_token(parser);
    if (token == nullptr) return false;
    if (token->typ != token_flow_entry && token->typ != token_flow_mapping_end) {
      parser->states.push_back(yaml_state_flow_mapping_key);
      return yaml_parser_parse_node(parser, event, false, false);
    }
  }
  parser->state = yaml_state_flow_mapping_key;
  return yaml_parser_process_empty_scalar(event, token->start_mark);
}

bool yaml_parser_state_machine(yaml_parser_t* parser, yaml_event_t* event) {
  // Dispatches on the current state. Each handler produces at most one event and either sets or
  // pops the next state.
  switch (parser->state) {
    case yaml_state_stream_start: return yaml_parser_parse_stream_start(parser, event);
    case yaml_state_implicit_document_start: return yaml_parser_parse_document_start(parser, event, true);
    case yaml_state_document_start: return yaml_parser_parse_document_start(parser, event, false);
    case yaml_state_document_content: return yaml_parser_parse_document_content(parser, event);
    case yaml_state_document_end: return yaml_parser_parse_document_end(parser, event);
    case yaml_state_block_node: return yaml_parser_parse_node(parser, event, true, false);
    case yaml_state_block_node_or_indentless_sequence: return yaml_parser_parse_node(parser, event, true, true);
    case yaml_state_flow_node: return yaml_parser_parse_node(parser, event, false, false);
    case yaml_state_block_sequence_first_entry: return yaml_parser_parse_block_sequence_entry(parser, event, true);
    case yaml_state_block_sequence_entry: return yaml_parser_parse_block_sequence_entry(parser, event, false);
    case yaml_state_indentless_sequence_entry: return yaml_parser_parse_indentless_sequence_entry(parser, event);
    case yaml_state_block_mapping_first_key: return yaml_parser_parse_block_mapping_key(parser, event, true);
    case yaml_state_block_mapping_key: return yaml_parser_parse_block_mapping_key(parser, event, false);
    case yaml_state_block_mapping_value: return yaml_parser_parse_block_mapping_value(parser, event);
    case yaml_state_flow_sequence_first_entry: return yaml_parser_parse_flow_sequence_entry(parser, event, true);
    case yaml_state_flow_sequence_entry: return yaml_parser_parse_flow_sequence_entry(parser, event, false);
    case yaml_state_flow_sequence_entry_mapping_key:
      return yaml_parser_parse_flow_sequence_entry_mapping_key(parser, event);
    case yaml_state_flow_sequence_entry_mapping_value:
      return yaml_parser_parse_flow_sequence_entry_mapping_value(parser, event);
    case yaml_state_flow_sequence_entry_mapping_end:
      return yaml_parser_parse_flow_sequence_entry_mapping_end(parser, event);
    case yaml_state_flow_mapping_first_key: return yaml_parser_parse_flow_mapping_key(parser, event, true);
    case yaml_state_flow_mapping_key: return yaml_parser_parse_flow_mapping_key(parser, event, false);
    case yaml_state_flow_mapping_value: return yaml_parser_parse_flow_mapping_value(parser, event, false);
    case yaml_state_flow_mapping_empty_value: return yaml_parser_parse_flow_mapping_value(parser, event, true);
    // Past the end nothing is produced, and the event stays as reset.
    case yaml_state_end: return true;
  }
  // Reached only for a value outside the state enum.
  Fault("invalid parser state");
}

}  // namespace

// Produces the next event into event. Once stream end has been emitted, later calls succeed and
// leave the event reset.
bool yaml_parser_parse(yaml_parser_t* parser, yaml_event_t* event) {
  // Each call starts from a cleared event, so fields left over from the previous event cannot leak
  // into handlers that set only some fields.
  event->reset();
  // An error is final: every later call reports it again.
  if (parser->error != error_none) return false;
  if (parser->stream_end_produced || parser->state == yaml_state_end) return true;
  return yaml_parser_state_machine(parser, event);
}

}  // namespace yaml
