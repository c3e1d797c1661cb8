// The chat commands and events, typed for the chat store. Every call goes
// through the one bridge; hasBridge() tells whether the page runs in the
// desktop window (or under a test's fake) or in a plain browser.
import { hasBridge, invoke, listen } from '../../lib/bridge.js';

export const chatService = {
  available: () => hasBridge(),
  sendChatMessage: ({ message, modelId, conversationId }) => invoke('send_chat_message',
    conversationId ? { message, modelId, conversationId } : { message, modelId }),
  getConversations: () => invoke('get_conversations'),
  getConversation: (conversationId) => invoke('get_conversation', { conversationId }),
  deleteConversation: (conversationId) => invoke('delete_conversation', { conversationId }),
  enhancePrompt: (prompt, modelId) => invoke('enhance_prompt', { prompt, modelId }),
  switchModel: (modelId) => invoke('switch_model', { modelId }),
  // Each resolves with a function that stops listening.
  onToken: (handler) => listen('chat-token', (e) => handler(e.payload ?? {})),
  onSkillPack: (handler) => listen('chat-skill-pack', (e) => handler(e.payload ?? {})),
};
