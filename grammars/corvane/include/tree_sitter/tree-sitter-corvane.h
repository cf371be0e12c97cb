#ifndef TREE_SITTER_CORVANE_H_
#define TREE_SITTER_CORVANE_H_

// The Corvane language for the tree-sitter runtime (ABI 15, name "corvane").

typedef struct TSLanguage TSLanguage;

#ifdef __cplusplus
extern "C" {
#endif

const TSLanguage *tree_sitter_corvane(void);

#ifdef __cplusplus
}
#endif

#endif // TREE_SITTER_CORVANE_H_
